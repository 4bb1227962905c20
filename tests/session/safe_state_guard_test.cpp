// The guard process (quendrix_guard) on files that stand in for card nodes:
// it sends the safe state it was last given when its writer ends, whether
// the writer asks or its process dies in any way (SIGKILL of its whole
// process group included), sends nothing for none, records what it sent,
// and says why when the node does not take the report or has gone.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "session/guard/guard_lines.h"
#include "session/output_lease.h"
#include "session/safe_state_guard.h"
#include "session/sent_outputs.h"
#include "session/state_files.h"
#include "tests/session/outputs_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ending = SafeStateGuard::Ending;

constexpr size_t kLength = 17;
const std::string kNodeId = "/dev/hidraw7|0003:0000:0012.0001";

CardOutputs motorsAndDout()
{
    CardOutputs o;
    o.ser = {10, 0, 0, 1023};
    o.motor = {0, 200, 0, 0};
    o.dout = 0b1;
    return o;
}

bool same(const CardOutputs& a, const CardOutputs& b)
{
    return a.ser == b.ser && a.motor == b.motor && a.dout == b.dout;
}

class SafeStateGuardTest : public OutputsFolder {
protected:
    void SetUp() override
    {
        OutputsFolder::SetUp();
        std::string error;
        folder_ = OwnStateFolder(base_, error).value_or("");
        ASSERT_FALSE(folder_.empty()) << error;
    }

    SafeStateGuard::Settings settings(int nodeFd, const std::string& nodePath, std::optional<CardOutputs> safe)
    {
        SafeStateGuard::Settings s;
        s.program = QUENDRIX_GUARD_PROGRAM;
        s.nodeDescriptor = nodeFd;
        s.cardNumber = 7;
        s.outputLength = kLength;
        s.safeState = safe;
        s.writer = "writer (pid " + std::to_string(getpid()) + ")";
        s.recordFolder = folder_;
        s.nodePath = nodePath;
        s.nodeId = kNodeId;
        return s;
    }

    SentOutputsRecord record(const std::string& nodePath) const { return SentOutputsRecord(folder_, nodePath, kNodeId); }

    std::unique_ptr<OutputLease> lease(const std::string& path)
    {
        OutputLease::Result result;
        std::optional<LeaseHolder> holder;
        std::string error;
        return OutputLease::take(path, "writer", base_, result, holder, error);
    }

    std::string folder_;
};

TEST_F(SafeStateGuardTest, EndSendsTheLastSafeStateGivenAndRecordsIt)
{
    struct Case {
        const char* name;
        std::optional<CardOutputs> atStart;
        std::vector<std::optional<CardOutputs>> changes;
        std::vector<uint8_t> expected; // empty: nothing sent
        Ending ending;
    };
    const std::vector<Case> cases = {
        {"the reset", CardOutputs{}, {}, ResetReportFor(kLength), Ending::Sent},
        {"a state of its own", motorsAndDout(), {}, OutputReportFor(motorsAndDout(), kLength), Ending::Sent},
        {"none", std::nullopt, {}, {}, Ending::Nothing},
        {"changed to another", CardOutputs{}, {motorsAndDout()}, OutputReportFor(motorsAndDout(), kLength), Ending::Sent},
        {"changed to none", CardOutputs{}, {motorsAndDout(), std::nullopt}, {}, Ending::Nothing},
        {"changed from none", std::nullopt, {CardOutputs{}}, ResetReportFor(kLength), Ending::Sent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = node(std::string("hidraw-") + std::to_string(&c - cases.data()));
        auto held = lease(path);
        ASSERT_TRUE(held);
        std::string error;
        // What the writer sent last, which a safe state of none leaves as it is.
        ASSERT_TRUE(record(path).store(motorsAndDout(), "writer", error));
        auto guard = SafeStateGuard::start(settings(held->descriptor(), path, c.atStart), error);
        ASSERT_TRUE(guard) << error;
        EXPECT_TRUE(guard->running());
        for (const auto& change : c.changes) ASSERT_TRUE(guard->setSafeState(change, error)) << error;
        EXPECT_TRUE(contents(path).empty()); // nothing before the end
        std::string why;
        EXPECT_EQ(guard->end(why), c.ending) << why;
        EXPECT_FALSE(guard->running());
        EXPECT_EQ(contents(path), c.expected);
        const auto recorded = record(path).load();
        ASSERT_TRUE(recorded);
        if (c.ending == Ending::Sent) {
            EXPECT_EQ(recorded->by, "quendrix_guard for writer (pid " + std::to_string(getpid()) + ")");
            const auto sent = c.changes.empty() ? *c.atStart : *c.changes.back();
            EXPECT_TRUE(same(recorded->outputs, sent));
        } else {
            EXPECT_EQ(recorded->by, "writer");
        }
        // Asked again, it tells the same and sends nothing more.
        EXPECT_EQ(guard->end(why), c.ending);
        EXPECT_EQ(contents(path), c.expected);
    }
}

// A writer in a process of its own, in its own process group as a shell
// job is, that takes the lease, starts its guard and ends in one way.
TEST_F(SafeStateGuardTest, TheSafeStateArrivesAfterTheWritersProcessEndsInEachWay)
{
    struct Way {
        const char* name;
        bool endsItself; // the child ends on its own once told to
        std::function<void(pid_t)> end;
    };
    const std::vector<Way> ways = {
        {"exit without ending the guard", true, [](pid_t) {}},
        {"abort", false, [](pid_t child) { ::kill(child, SIGABRT); }},
        {"SIGTERM", false, [](pid_t child) { ::kill(child, SIGTERM); }},
        {"SIGINT", false, [](pid_t child) { ::kill(child, SIGINT); }},
        {"SIGKILL", false, [](pid_t child) { ::kill(child, SIGKILL); }},
        {"SIGKILL of its process group", false, [](pid_t child) { ::kill(-child, SIGKILL); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const auto path = node(std::string("hidraw-") + std::to_string(&way - ways.data()));
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setpgid(0, 0);
            ::close(ready[0]);
            ::close(go[1]);
            auto held = lease(path);
            std::string error;
            auto guard = held ? SafeStateGuard::start(settings(held->descriptor(), path, motorsAndDout()), error) : nullptr;
            const char answer = guard ? '1' : '0';
            (void)::write(ready[1], &answer, 1);
            if (way.endsItself) {
                // Not before the test has seen that nothing was sent yet.
                char told = 0;
                (void)::read(go[0], &told, 1);
                ::_exit(0);
            }
            for (;;) ::pause();
        }
        ::close(ready[1]);
        ::close(go[0]);
        char answer = 0;
        ASSERT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(answer, '1');
        EXPECT_TRUE(contents(path).empty());

        const auto ended = Clock::now();
        way.end(child);
        ::close(go[1]); // the child that ends itself does so now
        const auto expected = OutputReportFor(motorsAndDout(), kLength);
        EXPECT_TRUE(eventually([&] { return contents(path) == expected; }));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
        std::printf("%s: the safe state after %lld ms\n", way.name, static_cast<long long>(took.count()));
        ::waitpid(child, nullptr, 0);
        // The guard lets go of the lease once it has sent it, and nothing more comes.
        EXPECT_TRUE(eventually([&] { return !OutputLease::holderOf(path, base_); }));
        EXPECT_EQ(contents(path), expected);
        const auto recorded = record(path).load();
        ASSERT_TRUE(recorded);
        EXPECT_TRUE(same(recorded->outputs, motorsAndDout()));
    }
}

TEST_F(SafeStateGuardTest, ANodeThatDoesNotTakeTheReportCostsAboutASecondAndIsToldOfAndForgotten)
{
    // A fifo nobody reads, filled up: a write to it waits as one to a USB
    // card that stopped reading its OUT endpoint.
    const std::string path = base_ + "/hidraw-stalled";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int keep = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const std::vector<uint8_t> filler(4096, 0);
    while (::write(keep, filler.data(), filler.size()) > 0) {
    }
    while (::write(keep, filler.data(), 1) > 0) {
    }
    auto held = lease(path);
    ASSERT_TRUE(held);
    std::string error;
    ASSERT_TRUE(record(path).store(motorsAndDout(), "writer", error));

    // The guard's standard error is the writer's: here a file.
    const std::string said = base_ + "/stderr";
    const int saidFd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int savedStderr = ::dup(2);
    ::dup2(saidFd, 2);
    auto guard = SafeStateGuard::start(settings(held->descriptor(), path, CardOutputs{}), error);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(saidFd);
    ASSERT_TRUE(guard) << error;

    const auto asked = Clock::now();
    std::string why;
    EXPECT_EQ(guard->end(why), Ending::NotSent);
    const auto took = Clock::now() - asked;
    EXPECT_GE(took, std::chrono::milliseconds(kHidWriteTimeoutMs));
    EXPECT_LT(took, std::chrono::milliseconds(kHidWriteTimeoutMs + 3000));
    EXPECT_EQ(why, "the card did not take the report within 1000 ms");
    const auto text = ReadSmallFile(said).value_or("");
    EXPECT_NE(text.find("quendrix_guard: card 7 did not take its safe state within 1000 ms"), std::string::npos) << text;
    EXPECT_EQ(record(path).load(), std::nullopt); // nothing known of its outputs now
    ::close(keep);
}

TEST_F(SafeStateGuardTest, ANodeThatGoesAwayEndsTheGuardQuietlyWithNothingSent)
{
    // The write end of a pipe reports POLLERR once its reader is gone, as a
    // hidraw node does once its card is unplugged.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string path = base_ + "/hidraw-unplugged";
    std::string error;
    ASSERT_TRUE(record(path).store(motorsAndDout(), "writer", error));
    const std::string said = base_ + "/stderr";
    const int saidFd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int savedStderr = ::dup(2);
    ::dup2(saidFd, 2);
    auto guard = SafeStateGuard::start(settings(pipeFds[1], path, CardOutputs{}), error);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(saidFd);
    ASSERT_TRUE(guard) << error;
    ::close(pipeFds[1]);

    ::close(pipeFds[0]); // unplugged
    EXPECT_TRUE(eventually([&] { return !guard->running(); }));
    std::string why;
    EXPECT_EQ(guard->end(why), Ending::CardGone);
    EXPECT_EQ(ReadSmallFile(said).value_or("?"), "");
    EXPECT_TRUE(record(path).load()); // left for the plug-in it names
}

TEST_F(SafeStateGuardTest, AGuardThatCannotStartIsToldAndHoldsNothing)
{
    const auto path = node();
    auto held = lease(path);
    auto s = settings(held->descriptor(), path, CardOutputs{});
    s.program = base_ + "/no-such-guard";
    std::string error;
    EXPECT_EQ(SafeStateGuard::start(s, error), nullptr);
    EXPECT_NE(error.find("no-such-guard"), std::string::npos) << error;

    // Started by hand, it says what it is for and does nothing.
    const std::string command = std::string(QUENDRIX_GUARD_PROGRAM) + " 2>&1";
    FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, run), nullptr);
    EXPECT_EQ(WEXITSTATUS(::pclose(run)), 2);
    EXPECT_EQ(std::string(line).rfind("quendrix_guard: ", 0), 0u) << line;
}

TEST(GuardLines, SafeStatesRoundTripAndAnythingElseIsRefused)
{
    for (const std::optional<CardOutputs>& state : {std::optional<CardOutputs>(), std::optional(CardOutputs{}),
                                                    std::optional(motorsAndDout())}) {
        std::optional<CardOutputs> read = CardOutputs{};
        read->dout = 99;
        ASSERT_TRUE(ParseSafeStateLine(SafeStateLine(state), read)) << SafeStateLine(state);
        ASSERT_EQ(read.has_value(), state.has_value());
        if (state) {
            EXPECT_TRUE(same(*read, *state));
        }
    }
    EXPECT_EQ(SafeStateLine(motorsAndDout()), "safe 10 0 0 1023 0 200 0 0 1");
    for (const char* bad : {"", "safe", "safe 0 0 0 0 0 0 0 0", "safe 0 0 0 0 0 0 0 0 0 0", "safe 1024 0 0 0 0 0 0 0 0",
                            "safe 0 0 0 0 256 0 0 0 0", "safe 0 0 0 0 0 0 0 0 256", "safe -1 0 0 0 0 0 0 0 0",
                            "none ", "end", "safe 0x1 0 0 0 0 0 0 0 0"}) {
        std::optional<CardOutputs> read = motorsAndDout();
        EXPECT_FALSE(ParseSafeStateLine(bad, read)) << bad;
        EXPECT_TRUE(read && same(*read, motorsAndDout())) << bad;
    }
}

} // namespace
