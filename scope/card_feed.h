#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hid/hid_bus.h"
#include "session/card_session.h"
#include "support/main_thread.h"

// What the card feed tells the scope's window. Every call comes on the main
// thread.
class CardFeedListener {
public:
    virtual ~CardFeedListener() = default;
    // The list of attached cards changed (Cards() has the new one).
    virtual void CardsChanged() = 0;
    // An input report of card `card`, as its card session read and stamped
    // it; report.lostBefore counts the reports lost just before it.
    virtual void Report(uint16_t card, const InputReport& report) = 0;
    // Card `card` was unplugged; CardsChanged follows. Every report the card
    // sent before it went has been handed over.
    virtual void CardUnplugged(uint16_t card) = 0;
};

// The scope's side of the card session: finds the cards as they are plugged
// in and unplugged (the session's watch), opens each one for reading in a
// session of its own, whose reader thread keeps every report while the main
// thread is busy (a redraw, a dialog, the start-up before the window shows),
// and hands every report to the listener on the main thread. It writes
// nothing to any card, ever. Cards are told apart and numbered as the panel
// numbers them. Every call is made on the main thread.
class CardFeed {
public:
    CardFeed(HidBus& bus, MainThread& mainThread, CardFeedListener& listener);
    ~CardFeed(); // Shutdown

    CardFeed(const CardFeed&) = delete;
    CardFeed& operator=(const CardFeed&) = delete;

    // Starts watching the bus (once: it takes the bus's one
    // watchDeviceChanges) and opens the cards listed now.
    void Start();
    // Compares the cards listed now with those known: unplugs, then new
    // cards (Start and the bus's notices call it).
    void DeviceChange();
    // Hands over every report waiting in the cards' sessions. The sessions
    // post it themselves when reports come; for tests and the benchmark.
    void Drain();
    // Closes every card without handing over another report; no event is
    // raised afterwards.
    void Shutdown();

    struct Card {
        uint16_t number = 0;
        bool readable = false; // it is read (false: it cannot be opened)
    };
    // The attached cards in the order they were found.
    const std::vector<Card>& Cards() const { return cards_; }
    // The card with that number, or null (the first one found when two share it).
    const Card* Find(uint16_t number) const;

private:
    struct Entry {
        ListedCard listed;
        Card card;
        std::unique_ptr<CardSession> session;
    };
    void drain(Entry& entry);
    void rebuildCards();

    std::shared_ptr<CardSource> source_;
    MainThread& mainThread_;
    CardFeedListener& listener_;
    CardWatch watch_{std::vector<HidDeviceInfo>{}};
    std::vector<Entry> entries_;
    std::vector<Card> cards_;
    std::vector<InputReport> taken_; // reused by each drain
    bool started_ = false;
    bool shutDown_ = false;
    // Tasks posted to the main thread hold a weak reference: they do nothing
    // once the feed is gone.
    std::shared_ptr<CardFeed*> self_;
    std::shared_ptr<std::atomic<bool>> drainPosted_;
};
