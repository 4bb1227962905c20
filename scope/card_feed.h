#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hid/hid_device_controller.h"

// What the card feed tells the scope's window. Every call comes on the main
// thread.
class CardFeedListener {
public:
    virtual ~CardFeedListener() = default;
    // The list of attached cards changed (Cards() has the new one).
    virtual void CardsChanged() = 0;
    // An input report of card `card`: data is the bytes after the report ID,
    // valid during the call only.
    virtual void InputReport(uint16_t card, const uint8_t* data, uint16_t size) = 0;
    // Card `card` was unplugged; CardsChanged follows.
    virtual void CardUnplugged(uint16_t card) = 0;
};

// The scope's side of the HID layer: finds the cards as they are plugged in
// and unplugged, reads each one on its read thread and hands every input
// report to the listener. It writes nothing to any card, ever: no reset
// report, no output report of any kind. Cards are told apart and numbered as
// the panel numbers them. Every call is made on the main thread.
class CardFeed : public HidDeviceController {
public:
    CardFeed(HidBus& bus, MainThread& mainThread, CardFeedListener& listener);

    // Binds the handlers, which runs the first scan at once.
    void Start();

    struct Card {
        uint16_t number = 0;
        bool readable = false; // its read thread runs (false: it cannot be opened)
    };
    // The attached cards in the order they were found.
    const std::vector<Card>& Cards() const { return cards_; }
    // The card with that number, or null (the first one found when two share it).
    const Card* Find(uint16_t number) const;

private:
    void OnDeviceChange(void* Sender);
    void OnData(HidDevice* HidDev, uint8_t ReportID, const uint8_t* Data, uint16_t Size);
    void OnUnplug(HidDevice* HidDev);

    struct Entry {
        HidDevice* device;
        Card card;
    };
    void rebuildCards();

    CardFeedListener& listener_;
    std::vector<Entry> entries_;
    std::vector<Card> cards_;
};
