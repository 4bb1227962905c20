#pragma once

#include <cstdint>
#include <string_view>

// How a card is told apart and numbered on the bus, for every program that
// meets cards: the panel's card link, and the programs beside it through the
// card session. Pure functions of what a listing gives; no globals, no
// device controller, callable from any thread.

// A device is a card when its vendor ID is 0 and its product ID is 18 or 240.
bool IsCard(uint16_t vendorId, uint16_t productId);

// The card number spelled by the last four characters of a driver key (the
// whole key when it is shorter), or 0 when they do not convert.
int32_t CardNumberOf(std::string_view driverKey);

// Whether a device's card number names a record's. Compared in the 16 bits a
// record keeps, so that a number read as negative (a key ending in "-123")
// still finds the records it was stored in.
bool SameCardNumber(int32_t deviceNumber, uint16_t recordNumber);
