#include "session/safe_state_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "session/guard/guard_lines.h"

extern char** environ;

namespace {

// How long the writer waits for the guard: to start (a process start takes
// tens of milliseconds under emulation, more under load), and to answer once
// the card has had its kHidWriteTimeoutMs.
constexpr int kStartWaitMs = 10000;
constexpr int kAnswerWaitMs = kHidWriteTimeoutMs + 2000;
// A report the system could not withdraw keeps the guard in the kernel until
// usbhid gives up on it, 5 s after the write began.
constexpr int kExitWaitMs = 6000;

bool sendLine(int channel, const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(channel, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

SafeStateGuard::SafeStateGuard(pid_t pid, int channel) : pid_(pid), channel_(channel) {}

std::unique_ptr<SafeStateGuard> SafeStateGuard::start(const Settings& settings, std::string& error)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        error = std::string("cannot make the guard's channel: ") + std::strerror(errno);
        return nullptr;
    }
    // Above the numbers the child is to get them as, so that the two moves
    // cannot overwrite each other.
    const int node = ::fcntl(settings.nodeDescriptor, F_DUPFD_CLOEXEC, 10);
    const int theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, 10);
    ::close(sockets[1]);
    auto closeAll = [&] {
        if (node >= 0) ::close(node);
        if (theirs >= 0) ::close(theirs);
        ::close(sockets[0]);
    };
    if (node < 0 || theirs < 0) {
        error = std::string("cannot hand the card to the guard: ") + std::strerror(errno);
        closeAll();
        return nullptr;
    }

    std::vector<std::string> args = {settings.program,
                                     "--node-fd",   std::to_string(kGuardNodeDescriptor),
                                     "--channel-fd", std::to_string(kGuardChannelDescriptor),
                                     "--card",      std::to_string(settings.cardNumber),
                                     "--length",    std::to_string(settings.outputLength),
                                     "--state",     SafeStateLine(settings.safeState),
                                     "--writer",    settings.writer};
    if (!settings.recordFolder.empty()) {
        args.insert(args.end(), {"--record-folder", settings.recordFolder, "--node-path", settings.nodePath,
                                 "--node-id", settings.nodeId});
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, node, kGuardNodeDescriptor);
    posix_spawn_file_actions_adddup2(&actions, theirs, kGuardChannelDescriptor);
    // A session of its own: no signal to the writer's group or terminal
    // reaches it. Signals as a fresh program has them, whatever thread of
    // the writer starts it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, settings.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(node);
    ::close(theirs);
    if (spawned != 0) {
        error = "cannot start " + settings.program + ": " + std::strerror(spawned);
        ::close(sockets[0]);
        return nullptr;
    }

    std::unique_ptr<SafeStateGuard> guard(new SafeStateGuard(pid, sockets[0]));
    std::string line;
    if (!guard->readLine(line, kStartWaitMs) || line != "ready") {
        error = settings.program + " did not start" + (line.empty() ? std::string() : ": " + line);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        guard->ending_ = Ending::Gone;
        return nullptr;
    }
    return guard;
}

SafeStateGuard::~SafeStateGuard()
{
    std::string why;
    end(why);
    ::close(channel_);
}

bool SafeStateGuard::readLine(std::string& line, int timeoutMs)
{
    line.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        pollfd channel{channel_, POLLIN, 0};
        const int ready = ::poll(&channel, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[512];
        const ssize_t n = ::recv(channel_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            channelClosed_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool SafeStateGuard::setSafeState(const std::optional<CardOutputs>& state, std::string& error)
{
    std::string line;
    if (ending_ || cardGoneSaid_ || !sendLine(channel_, SafeStateLine(state)) || !readLine(line, kAnswerWaitMs)) {
        error = "the card's guard is gone";
        return false;
    }
    if (line == "card-gone") {
        cardGoneSaid_ = true;
        error = "the card was unplugged";
        return false;
    }
    if (line != "ok") {
        error = "the card's guard refused the safe state: " + line;
        return false;
    }
    return true;
}

SafeStateGuard::Ending SafeStateGuard::end(std::string& why)
{
    if (ending_) {
        why = endingWhy_;
        return *ending_;
    }
    // A guard whose card was unplugged has said so and ended already: its
    // line is still to be read even though "end" can no longer be sent.
    std::string line;
    Ending ending = Ending::Gone;
    if (cardGoneSaid_) line = "card-gone";
    else if (!channelClosed_) (void)sendLine(channel_, "end");
    if (cardGoneSaid_ || readLine(line, kAnswerWaitMs)) {
        if (line == "sent") ending = Ending::Sent;
        else if (line == "nothing") ending = Ending::Nothing;
        else if (line == "card-gone") ending = Ending::CardGone;
        else if (line.rfind("not-sent", 0) == 0) {
            ending = Ending::NotSent;
            endingWhy_ = line.size() > 9 ? line.substr(9) : "the card did not take it";
        } else endingWhy_ = "the guard said: " + line;
    } else endingWhy_ = "the guard did not answer";

    // Its end closes the channel. A guard that does not end in time is left
    // to end by itself (it has nothing left to send); it is reaped here when
    // it has.
    std::string rest;
    while (readLine(rest, kExitWaitMs)) {
    }
    ::waitpid(pid_, nullptr, channelClosed_ ? 0 : WNOHANG);
    ending_ = ending;
    why = endingWhy_;
    return ending;
}

bool SafeStateGuard::running()
{
    if (ending_ || channelClosed_) return false;
    // Takes what the guard said without waiting: its channel ends with it.
    for (;;) {
        char buffer[512];
        const ssize_t n = ::recv(channel_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) channelClosed_ = true;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}
