#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "session/card_listing.h"
#include "session/card_session.h"

// Writing a card that other programs may share, as quendrixctl and the
// Python module do (never the panel, which does not look at any of this):
//
// - the output lease: one writer of a card's outputs at a time, among every
//   program and user of the toolkit; it ends when its holder's process ends,
//   however it ends;
// - the safe state: a writer may have it sent when it ends, in any way,
//   SIGKILL included (a guard process does it: session/safe_state_guard.h);
// - the outputs last sent: what our tools last sent to a card, so that a
//   later program can change one output and keep the others.
//
// This header is the same on every system; SystemOutputClaims()
// (session/system_output_claims.h) is the Linux implementation. Where there
// is none (the Windows build), programs write without a lease.

struct LeaseHolder {
    long long pid = 0;
    std::string program;       // may be empty where nothing names it
    long long sinceUnixMs = 0; // 0 when nothing tells
    bool ended = false;        // the holder is gone; its guard still holds the card while it sends the safe state
};

// "python3 run.py (pid 4242) since 2027-01-02 12:03:04" (local time), for
// refusals and status.
std::string DescribeHolder(const LeaseHolder& holder);

struct SentOutputs {
    CardOutputs outputs;
    std::string by;         // the program that sent them
    long long pid = 0;      // its process
    long long atUnixMs = 0; // when, in milliseconds since the epoch
};

// The outputs that one change names; the others keep their values. Values
// are checked by the caller (Ser 0..1023).
struct OutputChanges {
    std::array<std::optional<uint16_t>, 4> ser;
    std::array<std::optional<uint8_t>, 4> motor;
    std::optional<uint8_t> dout;
};

CardOutputs Changed(const CardOutputs& from, const OutputChanges& changes);

// How a writer's guard ended (SafeStateGuard::end).
enum class GuardEnding {
    Sent,     // the card took the safe state
    Nothing,  // the safe state was none
    NotSent,  // the card did not take it
    Gone,     // the guard was gone already, or did not answer
    CardGone, // the card was unplugged
    NoGuard,  // the claim has no guard
};

// One writer's hold on one card's outputs. Destroying it lets go of the lease
// (after end(), when it has a guard). Used on one thread at a time.
class OutputClaim {
public:
    virtual ~OutputClaim() = default;

    // What our tools last sent to this card (this user's), nothing when
    // nothing is known since it was plugged in.
    virtual std::optional<SentOutputs> lastSent() = 0;
    // Where a change starts: lastSent(), else the reset image.
    CardOutputs startingPoint() { return lastSent().value_or(SentOutputs{}).outputs; }
    // Records outputs that the card took as the ones last sent.
    virtual void sent(const CardOutputs& outputs) = 0;
    // Why no record of the outputs last sent can be kept for this card (the
    // user's state folder cannot be used); empty when it can. A change must
    // not start from the reset image only because the record is out of reach.
    virtual std::string recordProblem() = 0;

    // With a guard: the safe state from now on (nothing: none). False, with
    // error, when the guard did not take it (or there is none).
    virtual bool setSafeState(const std::optional<CardOutputs>& state, std::string& error) = 0;
    // Whether the guard still runs (false without one).
    virtual bool guardRunning() = 0;
    // Has the guard send the safe state and end, and waits for it. Once;
    // later calls tell the same.
    virtual GuardEnding end(std::string& why) = 0;
};

class OutputClaims {
public:
    virtual ~OutputClaims() = default;

    enum class Result {
        Claimed,
        Held,     // another program holds the lease: holder names it when it can be found
        NoAccess, // the card cannot be opened for writing
        Gone,     // the card is not there any more
        Failed,   // anything else, error says
    };

    // Takes the lease of card for program. With guardedWith, a guard is
    // started that sends *guardedWith (nothing: no safe state, but the
    // guard holds the lease all the same) when the claim ends, or the
    // program does. error is one line for the user.
    virtual std::unique_ptr<OutputClaim> claim(const ListedCard& card, const std::string& program,
                                               const std::optional<std::optional<CardOutputs>>& guardedWith,
                                               Result& result, std::optional<LeaseHolder>& holder,
                                               std::string& error) = 0;

    // Who holds the card's lease now; nothing when nobody does.
    virtual std::optional<LeaseHolder> holder(const ListedCard& card) = 0;
    // What our tools last sent to the card, as OutputClaim::lastSent.
    virtual std::optional<SentOutputs> lastSent(const ListedCard& card) = 0;
};
