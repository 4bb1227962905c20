// quendrixctl: the cards from scripts and test benches. The command layer is
// in quendrixctl.cpp; this file gives it the system's HID bus, the clock and
// Ctrl+C.

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "ctl/quendrixctl.h"
#include "hid/system_hid_bus.h"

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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
    };
    return RunQuendrixctl(std::vector<std::string>(argv + 1, argv + argc), env);
}
