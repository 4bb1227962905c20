#pragma once

#include <array>
#include <cstdint>

// How a Brevanta card presents itself on the USB HID bus.
namespace card {

inline constexpr uint16_t kVendorId = 0x0000;
// Both product IDs that cards carry; the first is the one virtual cards take
// unless told otherwise.
inline constexpr std::array<uint16_t, 2> kProductIds = {0x0012, 0x00F0};

// A device is a card when its vendor ID is 0 and its product ID is 18 or 240.
constexpr bool isCard(uint16_t vendorId, uint16_t productId)
{
    return vendorId == kVendorId && (productId == kProductIds[0] || productId == kProductIds[1]);
}

} // namespace card
