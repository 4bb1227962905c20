/*
 * Filters a bus listing down to the cards and looks one up by number or node, keeping listing
 * order.
 */
#include "session/card_listing.h"

#include <algorithm>

#include "cardlink/card_identity.h"

std::vector<ListedCard> CardsAmong(std::vector<HidDeviceInfo> devices)
{
    std::vector<ListedCard> cards;
    for (auto& info : devices) {
        if (!IsCard(info.vendorId, info.productId)) continue;
        // Computed before the next line moves info away.
        const auto number = static_cast<uint16_t>(CardNumberOf(info.driverKey));
        cards.push_back(ListedCard{number, std::move(info)});
    }
    return cards;
}

std::optional<ListedCard> FirstCardNumbered(const std::vector<ListedCard>& cards, uint16_t number)
{
    // Compares the number worked out afresh from driverKey, not the stored 16-bit one;
    // SameCardNumber() decides what counts as equal.
    for (const auto& card : cards)
        if (SameCardNumber(CardNumberOf(card.info.driverKey), number)) return card;
    return std::nullopt;
}

bool StillListed(HidBus& bus, const std::string& nodeId)
{
    const auto devices = bus.listDevices();
    return std::any_of(devices.begin(), devices.end(), [&](const HidDeviceInfo& d) { return d.nodeId == nodeId; });
}
