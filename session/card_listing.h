#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_bus.h"

// The cards among the HID devices a bus lists, for the programs that pick a
// card by its number without a device controller (quendrixctl, the Python
// module, the scope) through the card session. Called on the thread that
// owns the bus.

// One attached card as it is listed.
struct ListedCard {
    uint16_t number = 0; // the card number, kept in 16 bits as the card link keeps it
    HidDeviceInfo info;
};

// The cards among devices, in listing order, each with its card number.
std::vector<ListedCard> CardsAmong(std::vector<HidDeviceInfo> devices);

// The first of cards with that number (two cards may share one: the first
// listed is the one used), or none.
std::optional<ListedCard> FirstCardNumbered(const std::vector<ListedCard>& cards, uint16_t number);

// Whether the bus still lists the device nodeId.
bool StillListed(HidBus& bus, const std::string& nodeId);
