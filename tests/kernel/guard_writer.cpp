// A program that writes a card as a bench script does, for the guard's
// scenarios: it opens card N through the card session, takes its output
// lease, starts its guard with a safe state, sends Motor1 200, and then ends
// in the way it is told. Its standard output says what it does, one line at
// a time ("guard PID", "written RESULT", "held", "ending", "ended ENDING");
// its standard error is its guard's.
//
//   kernel_guard_writer CARD reset|none|state  close|exit|throw|wait|flood
//
// state: Ser-1 5, Motor2 7, digital output 1 on. flood: sends until a send is
// not taken (a USB card that stopped reading), says "held", then waits.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "session/card_session.h"
#include "session/output_lease.h"
#include "session/safe_state_guard.h"
#include "session/sent_outputs.h"
#include "session/state_files.h"
#include "session/system_card_source.h"

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* resultName(CardSession::WriteResult result)
{
    switch (result) {
    case CardSession::WriteResult::Written: return "Written";
    case CardSession::WriteResult::NotTaken: return "NotTaken";
    case CardSession::WriteResult::Failed: return "Failed";
    default: return "other";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kernel_guard_writer CARD reset|none|state close|exit|throw|wait|flood\n");
        return 2;
    }
    const auto number = static_cast<uint16_t>(std::stoi(argv[1]));
    const std::string safe = argv[2];
    const std::string end = argv[3];

    OpenResult opened;
    ListedCard found;
    auto session = CardSession::open(SystemCardSource(), number, CardUse::Write, opened, found);
    if (!session) {
        say("no card");
        return 1;
    }
    const auto& info = session->card().info;
    OutputLease::Result taken;
    std::optional<LeaseHolder> holder;
    std::string error;
    auto lease = OutputLease::take(info.path, ThisProgramName(), kStateBase, taken, holder, error);
    if (!lease) {
        say("busy " + error);
        return 1;
    }
    SafeStateGuard::Settings settings;
    settings.program = QUENDRIX_GUARD_PROGRAM;
    settings.nodeDescriptor = lease->descriptor();
    settings.cardNumber = number;
    settings.outputLength = info.outputReportByteLength;
    if (safe == "reset") settings.safeState = CardOutputs{};
    if (safe == "state") {
        CardOutputs state;
        state.ser[0] = 5;
        state.motor[1] = 7;
        state.dout = 0b1;
        settings.safeState = state;
    }
    settings.writer = ThisProgramName() + " (pid " + std::to_string(getpid()) + ")";
    settings.recordFolder = OwnStateFolder(kStateBase, error).value_or("");
    settings.nodePath = info.path;
    settings.nodeId = info.nodeId;
    auto guard = SafeStateGuard::start(settings, error);
    if (!guard) {
        say("no guard " + error);
        return 1;
    }
    say("guard " + std::to_string(guard->pid()));

    CardOutputs motor;
    motor.motor[0] = 200;
    say(std::string("written ") + resultName(session->send(motor)));

    if (end == "flood") {
        for (int i = 0; i < 20; ++i)
            if (session->send(motor) == CardSession::WriteResult::NotTaken) break;
        say("held");
        for (;;) ::pause();
    }
    if (end == "wait")
        for (;;) ::pause();
    say("ending");
    if (end == "exit") std::_Exit(0);
    if (end == "throw") throw std::runtime_error("a script's mistake");
    std::string why;
    const auto ending = guard->end(why);
    say("ended " + std::to_string(static_cast<int>(ending)) + " " + why);
    return 0;
}
