#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "session/card_session.h"

// The safe state of a card whose writer may end in any way, SIGKILL
// included: a guard process (session/guard) started by the writer with the
// card's output lease, in a session of its own, so that neither the writer's
// end nor a signal to the writer's process group or terminal reaches it. It
// holds the lease's descriptor (the card's node, open for writing, with the
// lock), so nobody else may write the card between the writer's last report
// and the safe state. When its channel from the writer closes, which the
// kernel does when the writer's process ends however it ends, it sends the
// safe state on that descriptor, records it as the outputs last sent
// (session/sent_outputs.h), and ends, letting go of the lease.
//
// What it cannot do: a card unplugged has no outputs to set (the guard ends
// quietly); a card that does not take the report within about 1 s (a
// stalled USB card) gets nothing that the guard can vouch for: it says so on
// its standard error, which is the writer's, and forgets the record; a
// machine that loses power runs nothing. The panel never starts one.
//
// The channel carries one line at a time (session/guard/guard_lines.h).
// Linux only.
class SafeStateGuard {
public:
    struct Settings {
        std::string program;            // the guard program (quendrix_guard)
        int nodeDescriptor = -1;        // OutputLease::descriptor()
        uint16_t cardNumber = 0;        // for its messages
        size_t outputLength = 0;        // the card's output report length, report ID included
        std::optional<CardOutputs> safeState; // nothing: leave the outputs as they are
        std::string writer;             // who it guards ("python3 run.py (pid 42)"), for its messages
        // The record that the safe state, once sent, goes into; an empty
        // folder keeps none.
        std::string recordFolder;
        std::string nodePath;
        std::string nodeId;
    };

    // Starts the guard and waits until it holds the card. Null, with error,
    // when it cannot be started.
    static std::unique_ptr<SafeStateGuard> start(const Settings& settings, std::string& error);

    // Ends the guard as end() does, if that has not been done.
    ~SafeStateGuard();

    SafeStateGuard(const SafeStateGuard&) = delete;
    SafeStateGuard& operator=(const SafeStateGuard&) = delete;

    // From now on the guard sends this safe state (nothing: none). False,
    // with error, when the guard did not take it.
    bool setSafeState(const std::optional<CardOutputs>& state, std::string& error);

    enum class Ending {
        Sent,     // the card took the safe state
        Nothing,  // the safe state was none
        NotSent,  // the card did not take it (why says why)
        Gone,     // the guard was gone already, or did not answer
        CardGone, // the card was unplugged
    };
    // Has the guard send the safe state now and end; waits for it (a card
    // that does not take the report costs about 1 s). Once only; later calls
    // return what the first one did.
    Ending end(std::string& why);

    // Whether the guard still runs. Not waiting; from one thread at a time,
    // as every member.
    bool running();
    pid_t pid() const { return pid_; }

private:
    SafeStateGuard(pid_t pid, int channel);
    bool readLine(std::string& line, int timeoutMs);

    pid_t pid_;
    int channel_;
    std::string pending_;
    bool channelClosed_ = false;
    bool cardGoneSaid_ = false; // in answer to a safe state; the guard has ended
    std::optional<Ending> ending_;
    std::string endingWhy_;
};
