// The output lease on files that stand in for card nodes: one holder at a
// time, the refusal naming it, the lease ending with its holder's process
// however it ends, stale and planted records recognised, the user's state
// folder refused when others could have made it.

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "session/output_lease.h"
#include "session/state_files.h"
#include "tests/session/outputs_fixture.h"

namespace {

using Lease = OutputLease;

// Drops the refusal text for tests that look only at result and holder. The lease lasts as long as
// the returned pointer, so a call whose pointer is not kept lets go again at the end of its
// statement.
std::unique_ptr<Lease> take(const std::string& node, const std::string& program, const std::string& base,
                            Lease::Result& result, std::optional<LeaseHolder>& holder)
{
    std::string error;
    return Lease::take(node, program, base, result, holder, error);
}

class OutputLeaseTest : public OutputsFolder {};

TEST(FlockHolderIn, FindsTheWriteFlockOfThatInodeOnly)
{
    const dev_t fs = makedev(0xfe, 0x00);
    // For inode 77 on fe:00, each line before 555 fails in one respect: the kind of lock, READ,
    // the kind again, the minor number, the inode. Inode 770 stands ahead of the match so that
    // comparing only the leading digits would give 444. The last line, marked "->", waits for the
    // lock and does not hold it.
    const std::string locks = "1: POSIX  ADVISORY  WRITE 111 fe:00:77 0 EOF\n"
                              "2: FLOCK  ADVISORY  READ 222 fe:00:77 0 EOF\n"
                              "3: OFDLCK ADVISORY  WRITE -1 fe:00:77 0 EOF\n"
                              "4: FLOCK  ADVISORY  WRITE 333 fe:01:77 0 EOF\n"
                              "5: FLOCK  ADVISORY  WRITE 444 fe:00:770 0 EOF\n"
                              "6: FLOCK  ADVISORY  WRITE 555 fe:00:77 0 EOF\n"
                              "6: -> FLOCK  ADVISORY  WRITE 666 fe:00:77 0 EOF\n";
    EXPECT_EQ(FlockHolderIn(locks, fs, 77), std::optional<pid_t>(555));
    // The same table asked for other keys: lines passed over above are valid holders of their own
    // inode or device.
    EXPECT_EQ(FlockHolderIn(locks, fs, 770), std::optional<pid_t>(444));
    EXPECT_EQ(FlockHolderIn(locks, makedev(0xfe, 0x01), 77), std::optional<pid_t>(333));
    EXPECT_EQ(FlockHolderIn(locks, fs, 78), std::nullopt);
    // A waiter listed alone is not a holder.
    EXPECT_EQ(FlockHolderIn("6: -> FLOCK  ADVISORY  WRITE 666 fe:00:77 0 EOF\n", fs, 77), std::nullopt);
    // Major and minor numbers above 255 are written in full.
    EXPECT_EQ(FlockHolderIn("1: FLOCK  ADVISORY  WRITE 9 103:1a:5 0 EOF\n", makedev(0x103, 0x1a), 5),
              std::optional<pid_t>(9));
}

TEST_F(OutputLeaseTest, ASecondTakerIsRefusedWithTheHolderNamedUntilTheHolderLetsGo)
{
    const auto path = node();
    Lease::Result result;
    std::optional<LeaseHolder> holder;
    // Taken before the lease, so that the recorded start must lie between this and a second
    // reading of the clock.
    const auto before = NowUnixMs();
    auto first = take(path, "python3 run.py", base_, result, holder);
    ASSERT_TRUE(first);
    EXPECT_EQ(result, Lease::Result::Taken);

    std::string error;
    // Called directly because the text of the refusal is checked below. One process can play both
    // takers, since a flock belongs to the open file and not to the process: a second open of the
    // node conflicts with the first.
    auto second = Lease::take(path, "quendrixctl send", base_, result, holder, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(result, Lease::Result::Held);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, getpid());
    EXPECT_EQ(holder->program, "python3 run.py");
    EXPECT_GE(holder->sinceUnixMs, before);
    EXPECT_LE(holder->sinceUnixMs, NowUnixMs());
    EXPECT_FALSE(holder->ended);
    EXPECT_NE(error.find("python3 run.py (pid " + std::to_string(getpid()) + ") since "), std::string::npos) << error;
    EXPECT_EQ(Lease::holderOf(path, base_)->program, "python3 run.py");

    first.reset();
    EXPECT_EQ(Lease::holderOf(path, base_), std::nullopt);
    second = take(path, "quendrixctl send", base_, result, holder);
    EXPECT_TRUE(second);
    EXPECT_EQ(Lease::holderOf(path, base_)->program, "quendrixctl send");
}

// A child that takes the lease and waits, in its own process group, ended
// in each way a writer ends.
TEST_F(OutputLeaseTest, TheLeaseEndsWithItsHoldersProcessHoweverItEndsAndItsRecordIsThenStale)
{
    const auto path = node();
    struct Way {
        const char* name;
        std::function<void(pid_t)> end;
    };
    // A negative pid signals the whole process group of that number. It exists by then, because
    // the child calls setpgid before it reports that it is ready.
    const std::vector<Way> ways = {
        {"SIGKILL", [](pid_t child) { ::kill(child, SIGKILL); }},
        {"SIGKILL of its group", [](pid_t child) { ::kill(-child, SIGKILL); }},
        {"SIGTERM", [](pid_t child) { ::kill(child, SIGTERM); }},
        {"abort", [](pid_t child) { ::kill(child, SIGABRT); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The child writes one byte here once its take has returned, so the parent never asks for
        // the holder too early.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child stays in this block until a signal ends it, with the lease still in scope. If
        // it left, the rest of the test would run in two processes.
        if (child == 0) {
            ::setpgid(0, 0);
            Lease::Result result;
            std::optional<LeaseHolder> holder;
            auto lease = take(path, "writer", base_, result, holder);
            const char answer = lease ? '1' : '0';
            (void)::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 0;
        // The parent has closed its own write end, so a child that dies before answering gives end
        // of file, a read of 0, and not an endless wait.
        ASSERT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(answer, '1');
        const auto held = Lease::holderOf(path, base_);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->pid, child);
        EXPECT_EQ(held->program, "writer");

        way.end(child);
        // Waiting comes before the checks: once the child can be reaped, the kernel has closed its
        // descriptors and with them dropped the flock. Asked sooner, holderOf could still find the
        // child.
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        // Its record is still there, and counts for nothing.
        EXPECT_TRUE(std::filesystem::exists(base_ + "/quendrix-" + std::to_string(geteuid()) + "/lease-hidraw7.json"));
        EXPECT_EQ(Lease::holderOf(path, base_), std::nullopt);
        Lease::Result result;
        std::optional<LeaseHolder> holder;
        // This lease is a temporary that ends with the statement, which leaves the node free for
        // the next way.
        EXPECT_TRUE(take(path, "next", base_, result, holder));
    }
}

TEST_F(OutputLeaseTest, ARecordOfAnotherPidIsIgnoredAndTheKernelsNameOfTheHolderUsed)
{
    const auto path = node();
    std::string error;
    const auto folder = OwnStateFolder(base_, error);
    ASSERT_TRUE(folder) << error;
    // The planted record carries the node's real inode, so the pid is what sets it apart from the
    // true holder.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A record that names another pid (a holder before this one).
    ASSERT_TRUE(ReplaceFile(*folder, "lease-hidraw7.json",
                            "{\"pid\":1,\"program\":\"old\",\"since_ms\":5,\"inode\":" + std::to_string(st.st_ino) + "}",
                            error));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0); // a holder that wrote no record
    const auto holder = Lease::holderOf(path, base_);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, getpid());
    // With the record ignored, the program is the name the kernel keeps for the process, read here
    // from the same place and not spelled out. The start time stays 0, as the lock itself does not
    // tell it.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(holder->program, name);
    EXPECT_EQ(holder->sinceUnixMs, 0);
    ::close(fd);
}

TEST_F(OutputLeaseTest, NodesThatCannotBeWrittenOrDoNotExistAreToldApart)
{
    Lease::Result result;
    std::optional<LeaseHolder> holder;
    EXPECT_FALSE(take(base_ + "/hidraw99", "w", base_, result, holder));
    EXPECT_EQ(result, Lease::Result::Gone);
    // Root may open anything: a read-only file system refuses it as well.
    if (geteuid() != 0) {
        // This node exists but its mode gives no write permission, so the answer is NoAccess and
        // not Gone as for the missing path above.
        const auto path = node("hidraw8");
        ::chmod(path.c_str(), 0444);
        EXPECT_FALSE(take(path, "w", base_, result, holder));
        EXPECT_EQ(result, Lease::Result::NoAccess);
    }
}

TEST_F(OutputLeaseTest, AStateFolderThatOthersCouldHaveMadeIsNeverUsed)
{
    // The very path OwnStateFolder would use for this user, so whatever is planted here is what it
    // meets.
    const std::string own = base_ + "/quendrix-" + std::to_string(geteuid());
    std::string error;
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // The mode given to mkdir is cut by the umask: with 022, 0777 becomes 0755, which would be an
    // acceptable folder. The chmod after it sets the full mode whatever the umask is.
    const std::vector<Case> cases = {
        {"writable by others", [&] { ::mkdir(own.c_str(), 0777), ::chmod(own.c_str(), 0777); }},
        {"a link to another folder", [&] { ::mkdir((base_ + "/elsewhere").c_str(), 0755), ::symlink("elsewhere", own.c_str()); }},
        {"a file", [&] { std::ofstream(own).flush(); }},
        {"another user's", [&] { ::mkdir(own.c_str(), 0755), (void)::chown(own.c_str(), geteuid() + 1, getegid()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before planted. For a link this removes the link itself and not the
        // folder it points to.
        std::filesystem::remove_all(own);
        c.plant();
        // Without the privilege to give files away, chown fails and leaves a plain 0755 folder of
        // the user's own, which is rightly accepted, so the case is left out.
        if (std::string(c.name) == "another user's") {
            struct stat st {};
            if (::lstat(own.c_str(), &st) != 0 || st.st_uid == geteuid()) continue; // not root: cannot plant it
        }
        EXPECT_EQ(OwnStateFolder(base_, error), std::nullopt);
        EXPECT_FALSE(error.empty());
        for (const auto& folder : TrustedStateFolders(base_)) EXPECT_NE(folder, own);
        // The lease holds without a record, and the kernel still names the holder.
        const auto path = node();
        Lease::Result result;
        std::optional<LeaseHolder> holder;
        auto lease = take(path, "w", base_, result, holder);
        ASSERT_TRUE(lease);
        const auto named = Lease::holderOf(path, base_);
        ASSERT_TRUE(named);
        EXPECT_EQ(named->pid, getpid());
        EXPECT_EQ(named->sinceUnixMs, 0);
    }
    // With nothing planted, the folder is made afresh: others may read it, but only its owner may
    // write.
    std::filesystem::remove_all(own);
    const auto folder = OwnStateFolder(base_, error);
    ASSERT_TRUE(folder);
    struct stat st {};
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(OutputLeaseTest, RecordsAreReadWithoutFollowingLinksOrWaitingOnFifos)
{
    // The target is readable by its own name, so the refusal through the link can only come from
    // the link.
    std::ofstream(base_ + "/target") << "{}";
    ASSERT_EQ(::symlink((base_ + "/target").c_str(), (base_ + "/link").c_str()), 0);
    EXPECT_EQ(ReadSmallFile(base_ + "/link"), std::nullopt);
    EXPECT_EQ(ReadSmallFile(base_ + "/target"), std::optional<std::string>("{}"));
    // A plain blocking open of a fifo for reading waits until a writer comes. None does here, so
    // such an open would hang the test.
    ASSERT_EQ(::mkfifo((base_ + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(ReadSmallFile(base_ + "/fifo"), std::nullopt);
    // Too large a file is refused whole, not cut short: the answer is nullopt and not a first part
    // of it.
    std::ofstream(base_ + "/big") << std::string(70000, 'x');
    EXPECT_EQ(ReadSmallFile(base_ + "/big"), std::nullopt);

    // A link planted where a record is written is replaced, its target untouched.
    std::string error;
    const auto folder = OwnStateFolder(base_, error);
    ASSERT_TRUE(folder);
    ASSERT_EQ(::symlink((base_ + "/target").c_str(), (*folder + "/outputs-x.json").c_str()), 0);
    ASSERT_TRUE(ReplaceFile(*folder, "outputs-x.json", "new", error)) << error;
    // Had the write gone through the link, the target would now read "new".
    EXPECT_EQ(ReadSmallFile(base_ + "/target"), std::optional<std::string>("{}"));
    EXPECT_EQ(ReadSmallFile(*folder + "/outputs-x.json"), std::optional<std::string>("new"));
    struct stat st {};
    // lstat looks at the name itself. A link still standing there would show its own mode, 0777 on
    // Linux, and not the 0644 of a written file.
    ASSERT_EQ(::lstat((*folder + "/outputs-x.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(DescribeHolder, NamesProgramPidAndWhatIsKnown)
{
    // Only the pid is set: an empty program reads as "a program", and a start of 0 adds no
    // "since".
    LeaseHolder holder;
    holder.pid = 42;
    EXPECT_EQ(DescribeHolder(holder), "a program (pid 42)");
    holder.program = "quendrixctl set";
    holder.ended = true;
    EXPECT_EQ(DescribeHolder(holder), "quendrixctl set (pid 42), ended: its safe state is being sent");
    holder.ended = false;
    holder.sinceUnixMs = 1700000000000;
    // rfind from position 0 tests for a prefix. It stops after the first two digits of the year,
    // so the rest of the time may be written in any form or time zone.
    EXPECT_EQ(DescribeHolder(holder).rfind("quendrixctl set (pid 42) since 20", 0), 0u) << DescribeHolder(holder);
}

} // namespace
