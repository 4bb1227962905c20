// The quendrix_scope program itself: a profile it refuses ends it before
// anything is opened, the display included, with the file, the line and the
// cause after the program's name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "profile/profile.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/spawn_child.h"

namespace {

using namespace std::chrono_literals;

// Filled in by RunScope once the child is gone; the code keeps its -1 if the child had to be
// killed at the deadline.
struct Ended {
    int code = -1; // 128 + N for signal N; -1 when it did not end in time
    std::string out, err;
};

// Reads from the current position until read returns 0 at the end or -1 on failure, so a
// descriptor that can't be read gives an empty text. Closing it is left to the caller.
std::string Drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Sends the child's output to files instead of pipes: with nobody reading while the loop below
// waits, a full pipe would stall the child. The files are read once it has ended.
Ended RunScope(std::vector<std::string> args)
{
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("scope-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    args.insert(args.begin(), QUENDRIX_SCOPE_PROGRAM);
    const pid_t pid = SpawnChild(args, out, err, false);
    close(out);
    close(err);
    Ended ended;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls every 5 ms
    // until it ends or 30 s have passed.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        // Reaps the killed child, so it leaves no zombie and has stopped writing before its files
        // are read.
        waitpid(pid, nullptr, 0);
    } else {
        // An exit with 2 gives 2; an end by SIGKILL, signal 9, gives 137.
        ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const int outRead = open(outPath.c_str(), O_RDONLY | O_CLOEXEC), errRead = open(errPath.c_str(), O_RDONLY | O_CLOEXEC);
    ended.out = Drain(outRead);
    ended.err = Drain(errRead);
    close(outRead);
    close(errRead);
    std::filesystem::remove_all(dir);
    return ended;
}

class ScopeProgram : public testing::Test {
protected:
    void SetUp() override
    {
        // No display to open: a program that got as far as its window would
        // end otherwise than with its refusal.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Qt's xcb platform needs an X server, so with DISPLAY unset it can't fall back to a
        // window.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    ScratchFolder scratch_{"scope-profiles"};
};

// The expected text comes from loading the same profile in the test itself, so the cause's wording
// isn't repeated here; only the file and line are checked on their own.
TEST_F(ScopeProgram, ARefusedProfileEndsItWithUsageBeforeAnythingIsOpened)
{
    struct Case {
        const char* what;
        std::string text; // none: the file is not there
        int line;         // 0: none
    } cases[] = {
        {"an unknown key", "card = 3\n\n[inputs.an1]\nname = \"supply\"\ncolour = \"red\"\n", 5},
        {"a name used twice", "[inputs.an1]\nname = \"supply\"\n[inputs.an2]\nname = \"supply\"\n", 4},
        {"a scale that does not invert", "[inputs.an1]\nscale = { raw = [9, 9], value = [0, 5] }\n", 2},
        {"a file that is not there", "", 0},
    };
    for (const Case& c : cases) {
        const std::string path = c.line ? scratch_.write("bench.toml", c.text) : (scratch_.path() / "missing.toml").string();
        std::string expected;
        try {
            profile::Profile::load(path);
            // FAIL returns from the test, so `expected` is never used unset.
            FAIL() << c.what << ": the profile was taken";
        } catch (const profile::ProfileError& refused) {
            expected = std::string("quendrix_scope: ") + refused.what() + "\n";
        }
        const std::string where = c.line ? path + ":" + std::to_string(c.line) + ": " : path + ": ";
        // rfind from position 0 can match only at the very start, which makes this a starts-with
        // check.
        EXPECT_EQ(expected.rfind("quendrix_scope: " + where, 0), 0u) << c.what << ": " << expected;
        // The second form also names a card and a recording, giving the program something to begin
        // if it read the profile too late.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--profile", path}, {"3", "--profile=" + path, "--record", (scratch_.path() / "run.csv").string()}}) {
            const Ended ended = RunScope(args);
            EXPECT_EQ(ended.code, 2) << c.what << ": " << ended.err;
            // Comparing all of stderr also rules out extra lines, such as a complaint about the
            // missing display.
            EXPECT_EQ(ended.err, expected) << c.what;
            EXPECT_TRUE(ended.out.empty()) << c.what;
        }
        // Nothing was begun: no recording file.
        EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "run.csv")) << c.what;
    }
}

} // namespace
