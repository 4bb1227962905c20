// quendrix_guard: sends a card its safe state when the program that writes
// it ends, however it ends. Started by that program (session/safe_state_guard.h),
// never by hand.

#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "session/guard/guard_lines.h"
#include "session/sent_outputs.h"
#include "support/bounded_call.h"

namespace {

void reply(int channel, const std::string& line)
{
    const std::string text = line + "\n";
    // The writer may be gone: nobody to tell, and nothing to wait for.
    (void)::send(channel, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool number(const std::string& text, unsigned long long max, unsigned long long& value)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return value <= max;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    auto option = [&](const char* name) { return options.count(name) ? options[name] : std::string(); };

    unsigned long long nodeFd = 0, channel = 0, card = 0, length = 0;
    std::optional<CardOutputs> safeState;
    if (argc % 2 != 1 || !number(option("--node-fd"), 1 << 20, nodeFd) ||
        !number(option("--channel-fd"), 1 << 20, channel) || !number(option("--card"), 65535, card) ||
        !number(option("--length"), 4096, length) || !ParseSafeStateLine(option("--state"), safeState)) {
        std::fprintf(stderr, "quendrix_guard: started by hand or with a mistake; it is started by the programs that write a card\n");
        return 2;
    }
    const std::string writer = option("--writer");
    std::optional<SentOutputsRecord> record;
    if (!option("--record-folder").empty())
        record.emplace(option("--record-folder"), option("--node-path"), option("--node-id"));
    const int node = static_cast<int>(nodeFd);
    const int channelFd = static_cast<int>(channel);

    reply(channelFd, "ready");
    std::string pending;
    bool ending = false;
    while (!ending) {
        // The node is polled for nothing but its end: a card unplugged
        // reports POLLHUP and POLLERR whatever was asked.
        pollfd fds[2] = {{channelFd, POLLIN, 0}, {node, 0, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            std::fprintf(stderr, "quendrix_guard: card %llu: cannot wait for its writer (%s)\n", card, std::strerror(errno));
            break; // as if the writer had ended: the safe state is still owed
        }
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Unplugged: nothing to set, and nobody to tell but the writer.
            reply(channelFd, "card-gone");
            return 0;
        }
        if (!fds[0].revents) continue;
        char buffer[512];
        const ssize_t n = ::recv(channelFd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the writer ended, however it ended
        pending.append(buffer, static_cast<size_t>(n));
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line == "end") {
                ending = true;
                break;
            }
            if (ParseSafeStateLine(line, safeState)) reply(channelFd, "ok");
            else reply(channelFd, "error not a safe state: " + line.substr(0, 80));
        }
        if (pending.size() > 4096) pending.clear(); // no line is that long
    }

    if (!safeState) {
        reply(channelFd, "nothing");
        return 0;
    }
    const auto report = OutputReportFor(*safeState, length);
    // errno of the helper thread, where the write ran.
    auto writeError = std::make_shared<std::atomic<int>>(0);
    BoundedCall writes;
    const auto outcome = writes.run(
        [node, report, writeError] {
            for (;;) {
                const ssize_t n = ::write(node, report.data(), report.size());
                if (n < 0 && errno == EINTR) continue;
                if (n != static_cast<ssize_t>(report.size())) *writeError = n < 0 ? errno : EIO;
                return n == static_cast<ssize_t>(report.size());
            }
        },
        std::chrono::milliseconds(kHidWriteTimeoutMs));

    const std::string whose = writer.empty() ? std::string() : " (the program that wrote it, " + writer + ", ended)";
    switch (outcome) {
    case BoundedCall::Outcome::Succeeded: {
        std::string error;
        if (record && !record->store(*safeState, "quendrix_guard for " + writer, error))
            std::fprintf(stderr, "quendrix_guard: card %llu: its safe state was sent but cannot be recorded (%s)\n",
                         card, error.c_str());
        reply(channelFd, "sent");
        return 0;
    }
    case BoundedCall::Outcome::Failed: {
        const int e = writeError->load();
        if (e == ENODEV || e == ENXIO || e == ENOENT || e == ESHUTDOWN) {
            reply(channelFd, "card-gone");
            return 0;
        }
        if (record) record->forget();
        std::fprintf(stderr, "quendrix_guard: card %llu: its safe state could not be sent%s: %s\n", card,
                     whose.c_str(), std::strerror(e));
        reply(channelFd, std::string("not-sent ") + std::strerror(e));
        return 1;
    }
    case BoundedCall::Outcome::TimedOut:
    case BoundedCall::Outcome::Busy:
        break;
    }
    if (record) record->forget();
    std::fprintf(stderr,
                 "quendrix_guard: card %llu did not take its safe state within %d ms%s; the system holds the report "
                 "and delivers it only if the card reads again before it gives up\n",
                 card, kHidWriteTimeoutMs, whose.c_str());
    reply(channelFd, "not-sent the card did not take the report within " + std::to_string(kHidWriteTimeoutMs) + " ms");
    // The write still in the kernel keeps this process, and so the lease,
    // until the system gives up on it: nobody writes the card meanwhile.
    return 1;
}
