/*
 * Tells cards from other devices and numbers them by the tail of the driver key, so that -123
 * matches a record holding 65413.
 */
#include "cardlink/card_identity.h"

#include "card/ids.h"
#include "support/numeric_conversion.h"

bool IsCard(uint16_t vendorId, uint16_t productId)
{
    return card::isCard(vendorId, productId);
}

int32_t CardNumberOf(std::string_view driverKey)
{
    if (driverKey.size() > 4) driverKey = driverKey.substr(driverKey.size() - 4);
    return parseInt32(driverKey).value_or(0);
}

bool SameCardNumber(int32_t deviceNumber, uint16_t recordNumber)
{
    return static_cast<uint16_t>(deviceNumber) == recordNumber;
}
