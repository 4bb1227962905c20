// quendrixctl: the cards from scripts and test benches. The command layer is
// in quendrixctl.cpp; this file gives it the system's HID bus, the clock,
// Ctrl+C (and SIGTERM, SIGHUP) and the state of stdout.

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include "ctl/quendrixctl.h"
#include "hid/system_hid_bus.h"
#ifdef QUENDRIX_OUTPUT_CLAIMS
#include "session/system_output_claims.h"
#endif

namespace {

std::atomic<bool> stopRequested{false};

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD type)
{
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        stopRequested = true;
        return TRUE;
    }
    return FALSE;
}
#else
extern "C" void onStopSignal(int)
{
    stopRequested = true;
}
#endif

void catchStopRequests()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    // No SA_RESTART: a wait in poll() ends at once with EINTR.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A closed terminal (SIGHUP) ends a read or watch the same way.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

// Whether the reader of stdout has gone: a pipe whose reading end is closed
// polls as POLLERR, a hung-up terminal as POLLHUP. Such output fails its next
// write (or, with SIGPIPE at its default, kills the program), but read and
// watch may have nothing to write for a long time.
bool stdoutGone()
{
#ifdef _WIN32
    return false;
#else
    pollfd out{1, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    catchStopRequests();

    SystemHidBus bus;
#ifdef _WIN32
    const std::string accessHint = "close other programs that may hold the card and try again";
#else
    const std::string accessHint =
        "install the udev rule 70-brevanta.rules (see \"Using cards as a normal user\" in the README)";
#endif

    CtlEnvironment env{
        bus,
        std::cout,
        std::cerr,
        [started] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); },
        [] { return stopRequested.load(); },
        accessHint,
        QUENDRIX_VERSION,
        // Asked right after a flush of std::cout failed: the C library's
        // write left its cause in errno.
        [] { return std::string(std::strerror(errno)); },
        stdoutGone,
        // The card session stamps reports on the steady clock too.
        [started](double readAt) {
            return readAt - std::chrono::duration<double>(started.time_since_epoch()).count();
        },
    };
#ifdef QUENDRIX_OUTPUT_CLAIMS
    const auto outputs = SystemOutputClaims();
    env.outputs = outputs.get();
#endif
    return RunQuendrixctl(std::vector<std::string>(argv + 1, argv + argc), env);
}
