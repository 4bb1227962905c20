/*
 * Keeps an entry for each attached card, with a reading session where one could be opened, and
 * carries reports from the sessions' reader threads to the listener on the main thread. Start
 * registers for the bus's notices and makes the first comparison; after that, arriving reports
 * post one shared task that drains the sessions in the order their cards were found. entries_ owns
 * the sessions, and cards_ is a copy of its public part that has to be rebuilt after entries_
 * changes.
 */
#include "scope/card_feed.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

CardFeed::CardFeed(HidBus& bus, MainThread& mainThread, CardFeedListener& listener)
    : source_(CardSourceOn(bus)), mainThread_(mainThread), listener_(listener),
      self_(std::make_shared<CardFeed*>(this)), drainPosted_(std::make_shared<std::atomic<bool>>(false))
{
}

CardFeed::~CardFeed()
{
    Shutdown();
}

void CardFeed::Start()
{
    if (started_ || shutDown_) return;
    started_ = true;
    const std::weak_ptr<CardFeed*> self = self_;
    source_->bus().watchDeviceChanges(mainThread_, [self] {
        if (const auto feed = self.lock()) (*feed)->DeviceChange();
    });
    // The notices cover later changes only; cards already plugged in are found by this call.
    DeviceChange();
}

const CardFeed::Card* CardFeed::Find(uint16_t number) const
{
    for (const Card& card : cards_)
        if (card.number == number) return &card;
    return nullptr;
}

void CardFeed::DeviceChange()
{
    if (shutDown_) return;
    bool changed = false;
    for (const CardEvent& event : watch_.changes(source_->bus().listDevices())) {
        changed = true;
        if (event.added) {
            // One drain task at a time for all cards, posted by whichever
            // reader thread finds its ring empty when a report comes.
            const std::weak_ptr<CardFeed*> self = self_;
            auto posted = drainPosted_;
            MainThread* mainThread = &mainThread_;
            auto reportsWaiting = [self, posted, mainThread] {
                if (posted->exchange(true)) return;
                mainThread->post([self, posted] {
                    // Cleared before draining, so a report that comes during the drain can post
                    // another task. Cleared afterwards, that report could be left waiting with no
                    // task queued.
                    posted->store(false);
                    if (const auto feed = self.lock()) (*feed)->Drain();
                });
            };
            OpenResult result;
            auto session = CardSession::openListed(source_, event.card, CardUse::Read, result,
                                                   CardSession::kRingCapacity, reportsWaiting);
            const bool readable = session != nullptr;
            // A card that cannot be opened gets an entry too, with a null session, so it is listed
            // and its unplugging is noticed.
            entries_.push_back(Entry{event.card, Card{event.card.number, readable}, std::move(session)});
            continue;
        }
        // Matched by node id, since two cards can share a number.
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.listed.info.nodeId == event.card.info.nodeId;
        });
        if (it == entries_.end()) continue;
        // What the card sent before it went comes first.
        drain(*it);
        const uint16_t number = it->card.number;
        entries_.erase(it);
        // Find reads cards_, so the list is rebuilt first; the number is announced as unplugged
        // only when no other card still has it.
        rebuildCards();
        if (!Find(number)) listener_.CardUnplugged(number);
    }
    if (changed) {
        rebuildCards();
        listener_.CardsChanged();
    }
}

void CardFeed::drain(Entry& entry)
{
    if (!entry.session) return;
    taken_.clear();
    // Taken before the shared-number test, so the session of a second card with the same number is
    // emptied too and its reports are dropped.
    entry.session->takeAvailable(taken_, SIZE_MAX);
    // Of two cards that share a number, the one found first is the card.
    const auto first = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.card.number == entry.card.number; });
    if (&*first != &entry) return;
    for (const InputReport& report : taken_) {
        listener_.Report(entry.card.number, report);
        // The listener may call Shutdown from within Report; entries_ is then cleared and entry no
        // longer exists.
        if (shutDown_) return;
    }
}

void CardFeed::Drain()
{
    if (shutDown_) return;
    for (size_t i = 0; i < entries_.size(); ++i) {
        drain(entries_[i]);
        if (shutDown_) return;
    }
}

void CardFeed::Shutdown()
{
    // Set first, so tasks already queued return without doing anything. A second call, as from the
    // destructor, finds empty lists.
    shutDown_ = true;
    for (Entry& entry : entries_)
        if (entry.session) entry.session->close();
    entries_.clear();
    cards_.clear();
}

void CardFeed::rebuildCards()
{
    cards_.clear();
    for (const Entry& entry : entries_) cards_.push_back(entry.card);
}
