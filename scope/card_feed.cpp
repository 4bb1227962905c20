#include "scope/card_feed.h"

#include <algorithm>

#include "cardlink/uusbquendrix.h"

CardFeed::CardFeed(HidBus& bus, MainThread& mainThread, CardFeedListener& listener)
    : HidDeviceController(bus, mainThread), listener_(listener)
{
}

void CardFeed::Start()
{
    SetOnDeviceUnplug(HidUnplugEvent::bind<&CardFeed::OnUnplug>(this));
    SetOnDeviceChange(HidNotifyEvent::bind<&CardFeed::OnDeviceChange>(this));
}

const CardFeed::Card* CardFeed::Find(uint16_t number) const
{
    for (const Card& card : cards_)
        if (card.number == number) return &card;
    return nullptr;
}

void CardFeed::OnDeviceChange(void* /*Sender*/)
{
    // Every device is checked out, so that the next scan meets only new ones;
    // only cards are read. Nothing is ever written.
    HidDevice* device = nullptr;
    bool added = false;
    while (CheckOut(device)) {
        if (!IsCard(*device)) continue;
        Entry entry{device, {static_cast<uint16_t>(CardNumberOf(device->DriverKey())), false}};
        entries_.push_back(entry);
        device->SetOnData(HidDataEvent::bind<&CardFeed::OnData>(this));
        entries_.back().card.readable = device->HasReadThread();
        added = true;
    }
    if (added) {
        rebuildCards();
        listener_.CardsChanged();
    }
}

void CardFeed::OnData(HidDevice* HidDev, uint8_t /*ReportID*/, const uint8_t* Data, uint16_t Size)
{
    // Of two cards that share a number, the one found first is the card.
    for (const Entry& entry : entries_) {
        if (entry.device == HidDev) {
            listener_.InputReport(entry.card.number, Data, Size);
            return;
        }
        if (SameCardNumber(CardNumberOf(HidDev->DriverKey()), entry.card.number)) return;
    }
}

void CardFeed::OnUnplug(HidDevice* HidDev)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.device == HidDev; });
    if (it != entries_.end()) {
        const uint16_t number = it->card.number;
        // Out of the list before check in, so that a report still handed
        // over while the read thread stops finds no card.
        entries_.erase(it);
        rebuildCards();
        if (!Find(number)) listener_.CardUnplugged(number);
        listener_.CardsChanged();
    }
    CheckIn(HidDev);
}

void CardFeed::rebuildCards()
{
    cards_.clear();
    for (const Entry& entry : entries_) cards_.push_back(entry.card);
}
