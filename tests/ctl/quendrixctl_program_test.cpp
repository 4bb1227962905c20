// The quendrixctl program itself on this system (no card needed): what it
// does when its stdout cannot be written, and how it ends on a signal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/spawn_child.h"

namespace {

using namespace std::chrono_literals;

// quendrixctl started with the given stdout; stderr is kept.
class Program {
public:
    enum class Pipe { Default, Ignored }; // SIGPIPE as the program gets it

    Program(const std::vector<std::string>& args, int stdoutFd, Pipe sigpipe = Pipe::Default)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> all{QUENDRIXCTL_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        try {
            pid_ = SpawnChild(std::move(all), stdoutFd, err[1], sigpipe == Pipe::Ignored);
        } catch (...) {
            close(err[0]);
            close(err[1]);
            throw;
        }
        close(err[1]);
        errFd_ = err[0];
    }

    ~Program()
    {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(errFd_);
    }

    pid_t pid() const { return pid_; }

    // Exit code (128 + N for signal N), or -1 when it has not ended within
    // the timeout.
    int wait(std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(5ms);
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // stderr, once the program has ended.
    std::string err()
    {
        std::string text;
        char buffer[1024];
        for (ssize_t n; (n = read(errFd_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    // Whether the program catches every one of the signals (its SigCgt mask).
    bool catches(std::initializer_list<int> signals) const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            for (const int s : signals)
                if (!(mask & (1ULL << (s - 1)))) return false;
            return true;
        }
        return false;
    }

    // Whether the program waits in a system call that a signal ends: poll,
    // ppoll or a futex (its loop's wait, with or without a descriptor to
    // watch).
    bool waiting() const
    {
        std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        syscall >> number;
        return number == SYS_poll || number == SYS_ppoll || number == SYS_futex;
    }

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    bool ended_ = false;
};

TEST(QuendrixctlProgram, FullDiskFailsWithAMessage)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << std::strerror(errno);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                std::vector<std::string>{"--version"},
                                                std::vector<std::string>{"list", "--help"},
                                                std::vector<std::string>{"read", "--help"}}) {
        Program program(args, full);
        EXPECT_EQ(program.wait(), 7) << testing::PrintToString(args);
        EXPECT_EQ(program.err(), "quendrixctl: stdout: write error: No space left on device\n")
            << testing::PrintToString(args);
    }
    close(full);
}

TEST(QuendrixctlProgram, ClosedPipeEndsWatchAtOnce)
{
    // watch has nothing to print here (no card comes), so it must notice the
    // gone reader by itself, with SIGPIPE ignored or not.
    for (const auto sigpipe : {Program::Pipe::Default, Program::Pipe::Ignored}) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        Program watch({"watch"}, out[1], sigpipe);
        close(out[1]);
        close(out[0]); // the reader goes (as head does after its lines)
        EXPECT_EQ(watch.wait(), 7);
        EXPECT_EQ(watch.err(), "quendrixctl: stdout: write error: the reader has gone (broken pipe)\n");
    }
}

TEST(QuendrixctlProgram, ClosedPipeFailsHelpWhenSigpipeIsIgnored)
{
    const struct {
        Program::Pipe sigpipe;
        int code;
        const char* err;
    } cases[] = {
        {Program::Pipe::Ignored, 7, "quendrixctl: stdout: write error: Broken pipe\n"},
        {Program::Pipe::Default, 128 + SIGPIPE, ""},
    };
    for (const auto& c : cases) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        close(out[0]);
        Program help({"--help"}, out[1], c.sigpipe);
        close(out[1]);
        EXPECT_EQ(help.wait(), c.code);
        EXPECT_EQ(help.err(), c.err);
    }
}

TEST(QuendrixctlProgram, WatchEndsCleanlyOnHangupInterruptAndTerminate)
{
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        Program watch({"watch"}, null);
        close(null);
        // Signalled once it catches the signals and waits in its loop: under
        // ThreadSanitizer a signal that comes between the program's sigaction
        // and its first wait was seen lost inside the sanitizer (its handler
        // never ran, nothing pending), about once in 70 starts on a busy
        // machine.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const auto ready = [&] { return watch.catches({SIGHUP, SIGINT, SIGTERM}) && watch.waiting(); };
        while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(ready()) << "signal " << signal;
        kill(watch.pid(), signal);
        EXPECT_EQ(watch.wait(), 0) << "signal " << signal;
        EXPECT_EQ(watch.err(), "") << "signal " << signal;
    }
}

} // namespace
