/*
 * Runs vcard as a child process with pipes on its stdin and stdout. A reader thread cuts the
 * output into time-stamped lines and appends them to lines_ under mutex_; the waits and queries
 * about nodes and output reports are searches over that list. Commands go straight to the stdin
 * pipe. Ending the child goes through waitExit(), which reaps it once and keeps the result in
 * exited_ and status_; these two are not guarded by mutex_, so the ending calls belong on one
 * thread.
 */
#include "vcard_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

const std::string kOutputPrefix = "vcard: output ";

} // namespace

// Empty text gives an empty vector, not nullopt. "00 FF 1A" gives 0, 255, 26, while "0F1" fails on
// its length.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        if (pair.size() != 2) return std::nullopt;
        char* end = nullptr;
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character it cannot use, so for "1G" end points at the G and
        // the text is refused.
        if (*end != '\0') return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Room for a space, two digits and the terminating zero. The space goes before every byte but
    // the first, so 0 and 255 become "00 FF".
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof(pair), i ? " %02X" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string VcardProcess::program()
{
    // An empty VCARD counts as unset.
    if (const char* path = std::getenv("VCARD"); path && *path) return path;
#ifdef VCARD_PROGRAM
    return VCARD_PROGRAM;
#else
    return "vcard";
#endif
}

VcardProcess::VcardProcess(std::vector<std::string> args)
{
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a
    // pipe open and delay its end of file. The dup2 copies on 0 and 1 lose the flag, so vcard
    // keeps just those.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    const std::string path = program();
    // argv holds pointers into path, usb and args, so all three must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    std::string usb = "--usb";
    if (UsbCards()) argv.push_back(usb.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself, which is why rc and not errno goes into the
    // message.
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy of the write end closed, the reader sees end of file once the child
    // is gone; otherwise joining it would hang.
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
    }
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { readOutput(); });
}

bool UsbCards()
{
    const char* usb = std::getenv("VCARD_USB");
    return usb && std::string(usb) == "1";
}

VcardProcess::~VcardProcess()
{
    // A USB card must take its gadget down itself, or its UDC stays taken.
    if (!exited_ && pid_ > 0) quit();
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    // The reader uses stdout_ until end of file, so it is joined before that descriptor is closed.
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) close(stdout_);
}

void VcardProcess::readOutput()
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(stdout_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // One time per read: lines arriving in the same chunk share it, and a line split over two
        // reads gets the time of the one that completes it. The unfinished part waits in pending.
        const auto now = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        size_t newline;
        std::lock_guard lock(mutex_);
        while ((newline = pending.find('\n')) != std::string::npos) {
            lines_.push_back({now, pending.substr(0, newline)});
            pending.erase(0, newline + 1);
        }
        changed_.notify_all();
    }
}

// done runs with mutex_ held: it may read lines_ directly, but calling lines() or outputs() from
// it would lock the mutex a second time.
bool VcardProcess::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
}

std::optional<VcardProcess::Line> VcardProcess::waitLine(const std::string& prefix, std::chrono::milliseconds timeout,
                                                         size_t from)
{
    std::optional<Line> found;
    waitFor(
        [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (lines_[i].text.rfind(prefix, 0) == 0) {
                    // Copied while the lock is held, since the reader may reallocate lines_
                    // afterwards.
                    found = lines_[i];
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

// Answers at once from the lines read so far; waitLine() is the one that waits.
bool VcardProcess::sawLine(const std::string& prefix) const
{
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.text.rfind(prefix, 0) == 0) return true;
    return false;
}

std::vector<VcardProcess::Line> VcardProcess::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string VcardProcess::waitNode(std::chrono::milliseconds timeout)
{
    // "vcard: node /dev/hidrawN hid 0003:0000:0012.0001"
    const auto line = waitLine("vcard: node ", timeout);
    if (!line) return {};
    std::istringstream in(line->text.substr(std::strlen("vcard: node ")));
    std::string node;
    in >> node;
    return node;
}

void VcardProcess::send(const std::string& hex)
{
    command("s " + hex);
}

void VcardProcess::command(const std::string& line)
{
    const std::string text = line + "\n";
    (void)!write(stdin_, text.data(), text.size());
}

std::vector<std::vector<uint8_t>> VcardProcess::outputs() const
{
    std::vector<std::vector<uint8_t>> reports;
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        if (line.text.rfind(kOutputPrefix, 0) != 0) continue;
        const std::string rest = line.text.substr(kOutputPrefix.size());
        // The hex ends at the bar: "00 01 | x" gives the bytes 0 and 1. Without a bar, find
        // returns npos and the whole rest is parsed.
        const auto bytes = ParseHex(rest.substr(0, rest.find('|')));
        // An unreadable line still adds an empty report, so the indexes stay in step with
        // outputTimes() and the count in waitOutputs().
        reports.push_back(bytes.value_or(std::vector<uint8_t>{}));
    }
    return reports;
}

std::vector<VcardProcess::Clock::time_point> VcardProcess::outputTimes() const
{
    std::vector<Clock::time_point> times;
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.text.rfind(kOutputPrefix, 0) == 0) times.push_back(line.at);
    return times;
}

bool VcardProcess::waitOutputs(size_t count, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            size_t n = 0;
            for (const auto& line : lines_) n += line.text.rfind(kOutputPrefix, 0) == 0;
            return n >= count;
        },
        timeout);
}

int VcardProcess::quit(std::chrono::milliseconds timeout)
{
    if (exited_) return status_;
    (void)!write(stdin_, "q\n", 2);
    return waitExit(timeout);
}

int VcardProcess::stop(int signal, std::chrono::milliseconds timeout)
{
    // Once the child is reaped its process ID may belong to another process, so no signal may be
    // sent then.
    if (exited_) return status_;
    kill(pid_, signal);
    return waitExit(timeout);
}

int VcardProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (exited_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A normal exit gives its own code; death by a signal gives 128 plus its number, as in
            // shells, so SIGTERM (15) gives 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait just reaps the child. status_ keeps
            // its initial -1, which later calls return too.
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
