// The scope program: a strip chart of one card's inputs, beside the panel.
// It reads the card and writes nothing to it.

#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/qt_main_thread.h"
#include "profile/profile.h"
#include "scope/scope_options.h"
#include "scope/scope_window.h"

#include "hid/system_hid_bus.h"

namespace {

#ifndef _WIN32
int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Ctrl+C and SIGTERM end the program as closing its window does, so that a
// recording started from a script is flushed and closed when the script
// stops it.
void QuitOnStopSignals(MainThread& mainThread)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    mainThread.watchReadable(signalPipe[0], [] { QApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A record file whose reader left (a pipe, a FIFO) fails the write with
// EPIPE instead of ending the program: the recording stops with that
// reason, and the chart goes on.
void KeepGoingOnBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}
#else
void QuitOnStopSignals(MainThread&) {}
void KeepGoingOnBrokenPipes() {}
#endif

// On Windows the scope is a window program, which gets no console: started
// from a Command Prompt, its --help, --version and messages would go
// nowhere. Where an output is not redirected, it goes to the console of the
// program that started the scope, if there is one.
void WriteToTheStartingConsole()
{
#ifdef _WIN32
    const bool out = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool err = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out) std::freopen("CONOUT$", "w", stdout);
    if (!err) std::freopen("CONOUT$", "w", stderr);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    WriteToTheStartingConsole();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    const auto options = ParseScopeOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "quendrix_scope: %s (see quendrix_scope --help)\n", error.c_str());
        return 2;
    }
    if (options->help || options->version) {
        if (options->help) std::fputs(ScopeHelp(), stdout);
        else std::printf("quendrix_scope %s\n", QUENDRIX_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

    // Read before anything is opened, the display included: a profile with a
    // fault is a usage error, said as the other tools say it.
    profile::Profile profile;
    if (!options->profilePath.empty()) {
        try {
            profile = profile::Profile::load(options->profilePath);
        } catch (const profile::ProfileError& refused) {
            std::fprintf(stderr, "quendrix_scope: %s\n", refused.what());
            return 2;
        }
    }

    // Qt is given the program name only: the options above are the scope's.
    char programName[] = "quendrix_scope";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int qtArgc = 1;
    QApplication application(qtArgc, qtArgv);
    QtMainThread mainThread;
    QuitOnStopSignals(mainThread);
    KeepGoingOnBrokenPipes();
    SystemHidBus bus;

    int status = 0;
    bool recordingLost = false;
    {
        ScopeWindow window(bus, mainThread, *options);
        if (!options->profilePath.empty()) window.useProfile(std::move(profile));
        // Said where a script sees it, and in the exit status: the window
        // alone would leave a run without a display none the wiser.
        QObject::connect(&window, &ScopeWindow::recordingLost, [&recordingLost](const QString& why) {
            std::fprintf(stderr, "quendrix_scope: %s\n", why.toLocal8Bit().constData());
            recordingLost = true;
        });
        if (!options->recordPath.empty() && !window.startRecording(QString::fromStdString(options->recordPath))) {
            std::fprintf(stderr, "quendrix_scope: %s\n", window.status()->text().toLocal8Bit().constData());
            return 1;
        }
        if (!options->openPath.empty()) {
            // A file instead of the cards: no card is opened.
            if (!window.openRecording(QString::fromStdString(options->openPath))) {
                std::fprintf(stderr, "quendrix_scope: %s\n", window.status()->text().toLocal8Bit().constData());
                return 1;
            }
        } else {
            window.start();
        }
        window.show();
        status = application.exec();
        mainThread.close();
        window.shutdown();
    }
    return status == 0 && recordingLost ? 1 : status;
}
