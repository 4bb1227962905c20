// Runs in the guest with the udev daemon: the scope program beside the panel
// and quendrixctl read, all on one uhid card at once. The panel runs in this
// process (its windows offscreen, on the Linux backend); the scope and
// quendrixctl run as the installed programs would, as child processes.
//
// Checked: each of the three sees every report sent, in order; the scope's
// --record file holds exactly those reports; unplugging the card leaves the
// marker row and a file of whole rows; quendrixctl read
// --csv, run beside them, writes the same rows as the scope's file (t aside,
// as each counts from its own start), marker included; the scope then ends
// cleanly on SIGTERM; neither wrote anything to the card. And a recording
// whose file fails (a FIFO whose reader left, a full disk) stops with the
// reason on stderr while the scope goes on, and the run ends with exit code 1.
// A recording goes on through an unplug and a replug of the card, with both
// markers, and no report lost or made up.

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_main_thread.h"
#include "card/inputs.h"
#include "cardlink/uusbquendrix.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/linux_hid_bus.h"
#include "panel/uquendrix_test.h"
#include "recordings/inputs_csv.h"
#include "uhid_device.h"

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A program run as a child, its stdout and stderr into files.
class Child {
public:
    Child(std::vector<std::string> argv, const fs::path& out, const fs::path& err)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(rc));
    }
    ~Child()
    {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Exit code (128 + signal when killed by one), or -1 if it did not end in time.
    int wait(std::chrono::milliseconds timeout)
    {
        if (ended_) return code_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            QTest::qWait(10);
        }
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

// How many of the process's open files are the node.
int OpenFilesOn(pid_t pid, const std::string& node)
{
    int count = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == node) ++count;
    }
    return count;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows of a CSV file from their card to their last input: t and wall
// are each program's own stamps.
std::vector<std::string> RowsWithoutT(const std::string& text)
{
    std::vector<std::string> rows;
    for (const std::string& line : Lines(text)) {
        const std::string row = line.substr(line.find(','));
        rows.push_back(row.substr(0, row.rfind(',')));
    }
    return rows;
}

// The k-th report of the run: every input different from the one before.
card::Inputs ReportInputs(int k)
{
    card::Inputs inputs;
    for (size_t i = 0; i < inputs.analog.size(); ++i) inputs.analog[i] = static_cast<uint8_t>(k * 7 + i * 31);
    inputs.digital = static_cast<uint16_t>((k * 37 + 1) & 0x3FF);
    return inputs;
}

std::string Joined(const card::Inputs& inputs, const char* separator, bool bitsAsText)
{
    std::string text;
    for (size_t i = 0; i < inputs.analog.size(); ++i) text += (i ? "," : "") + std::to_string(inputs.analog[i]);
    text += separator;
    for (int n = 1; n <= 10; ++n)
        text += (bitsAsText ? "" : (n > 1 ? "," : "")) + std::to_string(card::digitalInput(inputs.digital, n) ? 1 : 0);
    return text;
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

TEST(Scope, BesideThePanelAndQuendrixctlEachSeesEveryReportAndTheRecordingIsExact)
{
    constexpr int kReports = 40;
    const fs::path dir = fs::temp_directory_path() / ("scope-kernel-" + std::to_string(getpid()));
    fs::create_directories(dir);

    UhidDevice device(CardConfig());
    ASSERT_TRUE(device.waitStarted(5s));
    const std::string node = device.waitHidrawNode(10s);
    ASSERT_FALSE(node.empty());
    const auto number = hidrawNumber(fs::path(node).filename().string());
    ASSERT_TRUE(number.has_value());
    const std::string card = std::to_string(*number);

    // The panel, as its main() builds it.
    QtMainThread mainThread;
    LinuxHidBus bus;
    auto form1 = std::make_unique<TForm1>(mainThread);
    auto form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
    form1->show();
    form1->activateWindow();
    ASSERT_TRUE(RunUntil([] { return CardList.size() == 1; }, 10s));
    ASSERT_TRUE(device.waitOutputs(1, 5s)) << "the panel's reset report";

    // quendrixctl read and the scope, recording.
    const fs::path csv = dir / "run.csv";
    Child ctl({QUENDRIXCTL_PROGRAM, "read", card, "--count", std::to_string(kReports)}, dir / "ctl.out",
              dir / "ctl.err");
    // Until the card goes.
    Child ctlCsv({QUENDRIXCTL_PROGRAM, "read", card, "--csv"}, dir / "ctl.csv", dir / "ctl-csv.err");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Child scope({QUENDRIX_SCOPE_PROGRAM, card, "--record", csv.string()}, dir / "scope.out", dir / "scope.err");
    // quendrixctl read and the scope each hold the node once, for reading
    // only, in their card sessions. From then on the kernel queues every
    // report for each of them.
    ASSERT_TRUE(RunUntil(
        [&] {
            return OpenFilesOn(ctl.pid(), node) == 1 && OpenFilesOn(ctlCsv.pid(), node) == 1 &&
                   OpenFilesOn(scope.pid(), node) == 1;
        },
        20s))
        << "quendrixctl holds " << OpenFilesOn(ctl.pid(), node) << " files on " << node << ", the scope "
        << OpenFilesOn(scope.pid(), node) << "; scope stderr: " << ReadFile(dir / "scope.err");
    const size_t outputsBefore = device.outputCount();

    // One report at a time, the next once the panel holds this one.
    const c_ser* record = CardList[0];
    for (int k = 0; k < kReports; ++k) {
        const card::Inputs inputs = ReportInputs(k);
        const auto data = card::encodeInputReport(inputs);
        ASSERT_TRUE(device.sendInput(std::vector<uint8_t>(data.begin(), data.end())));
        ASSERT_TRUE(RunUntil(
            [&] {
                for (size_t i = 0; i < data.size(); ++i)
                    if (record->Inputs[i] != data[i]) return false;
                return true;
            },
            5s))
            << "the panel did not get report " << k;
    }

    // quendrixctl printed each report once, in order.
    ASSERT_EQ(ctl.wait(20s), 0) << ReadFile(dir / "ctl.err");
    const auto printed = Lines(ReadFile(dir / "ctl.out"));
    ASSERT_EQ(printed.size(), static_cast<size_t>(kReports)) << ReadFile(dir / "ctl.out");
    for (int k = 0; k < kReports; ++k) {
        const std::string expected = " an=" + Joined(ReportInputs(k), " in=", true);
        EXPECT_NE(printed[static_cast<size_t>(k)].find(expected), std::string::npos)
            << printed[static_cast<size_t>(k)] << " is not report " << k << expected;
    }

    // The scope has every report in its file (it writes rows out about 30
    // times a second, and under emulation its first drawing takes a while).
    // Reports still queued for a reader when its card goes are lost with the
    // node, for the panel and quendrixctl alike, so the card goes after that.
    ASSERT_TRUE(RunUntil([&] { return Lines(ReadFile(csv)).size() == static_cast<size_t>(kReports) + 1; }, 60s))
        << ReadFile(csv) << ReadFile(dir / "scope.err");
    ASSERT_TRUE(
        RunUntil([&] { return Lines(ReadFile(dir / "ctl.csv")).size() == static_cast<size_t>(kReports) + 1; }, 20s))
        << ReadFile(dir / "ctl.csv") << ReadFile(dir / "ctl-csv.err");

    // The card goes: the scope writes its marker row (and records on, until
    // it ends).
    device.destroy();
    const std::regex marker("[0-9]+\\.[0-9]{3}," + card + ",{19}[0-9]{10}\\.[0-9]{3}");
    ASSERT_TRUE(RunUntil(
        [&] {
            const auto lines = Lines(ReadFile(csv));
            return !lines.empty() && std::regex_match(lines.back(), marker);
        },
        10s))
        << ReadFile(csv) << ReadFile(dir / "scope.err");
    EXPECT_EQ(scope.wait(0ms), -1) << "the scope ended by itself";
    kill(scope.pid(), SIGTERM);
    EXPECT_EQ(scope.wait(10s), 0) << ReadFile(dir / "scope.err");

    // The file: the header, every report as sent, the marker, whole lines.
    const std::string text = ReadFile(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto rows = Lines(text);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kReports) + 2) << text;
    EXPECT_EQ(rows[0], "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall");
    const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    double lastT = 0;
    for (int k = 0; k < kReports; ++k) {
        const std::string& row = rows[static_cast<size_t>(k) + 1];
        const size_t comma = row.find(',');
        const double t = std::stod(row.substr(0, comma));
        EXPECT_GE(t, lastT) << row;
        lastT = t;
        const size_t wallAt = row.rfind(',');
        EXPECT_EQ(row.substr(comma, wallAt - comma), "," + card + "," + Joined(ReportInputs(k), ",", false))
            << "row " << k + 1;
        // wall: the time of day the report came, within the run
        EXPECT_NEAR(std::stod(row.substr(wallAt + 1)), started, 120) << row;
    }
    EXPECT_TRUE(std::regex_match(rows.back(), marker)) << rows.back();

    // quendrixctl read --csv saw the card go too: the same rows, t aside,
    // and exit code 6.
    EXPECT_EQ(ctlCsv.wait(10s), 6) << ReadFile(dir / "ctl-csv.err");
    const std::string ctlText = ReadFile(dir / "ctl.csv");
    EXPECT_TRUE(std::regex_match(Lines(ctlText).back(), marker)) << ctlText;
    EXPECT_EQ(RowsWithoutT(ctlText), RowsWithoutT(text)) << ctlText;

    // The scope and quendrixctl sent nothing: the card's only output report
    // is the panel's reset report.
    EXPECT_EQ(device.outputCount(), outputsBefore);
    EXPECT_EQ(outputsBefore, 1u);

    form2.reset();
    form1.reset();
    ShutdownCardLink();
    fs::remove_all(dir);
}

// How a --record file fails while the scope records.
enum class Loss { ReaderLeaves, DiskFull };

struct LossCase {
    const char* name;
    Loss loss;
    const char* cause; // strerror's words, as the message ends them
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScopeRecordingLost : public ::testing::TestWithParam<LossCase> {};

TEST_P(ScopeRecordingLost, SaysWhyOnStderrGoesOnAndEndsWithExitCode1)
{
    const LossCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("scope-lost-" + std::to_string(getpid()));
    fs::create_directories(dir);
    UhidDevice device(CardConfig());
    ASSERT_TRUE(device.waitStarted(5s));
    const std::string node = device.waitHidrawNode(10s);
    ASSERT_FALSE(node.empty());
    const std::string card = std::to_string(*hidrawNumber(fs::path(node).filename().string()));

    fs::path record;
    int reader = -1;
    if (c.loss == Loss::ReaderLeaves) {
        record = dir / "fifo";
        ASSERT_EQ(mkfifo(record.c_str(), 0600), 0) << std::strerror(errno);
        // Open first, without waiting, so that the scope's open finds a reader.
        reader = open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // the scope holds no reader itself
        ASSERT_GE(reader, 0) << std::strerror(errno);
    } else {
        // A disk that holds the header and about 80 rows.
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k"), 0) << std::strerror(errno);
        record = dir / "run.csv";
    }
    const fs::path logs = fs::temp_directory_path() / ("scope-lost-" + std::to_string(getpid()) + "-logs");
    fs::create_directories(logs);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Child scope({QUENDRIX_SCOPE_PROGRAM, card, "--record", record.string()}, logs / "scope.out", logs / "scope.err");
    ASSERT_TRUE(RunUntil([&] { return OpenFilesOn(scope.pid(), node) == 1; }, 20s))
        << ReadFile(logs / "scope.err");

    int sent = 0;
    const auto sendSome = [&](int count) {
        for (int k = 0; k < count; ++k, ++sent) {
            const auto data = card::encodeInputReport(ReportInputs(sent));
            ASSERT_TRUE(device.sendInput(std::vector<uint8_t>(data.begin(), data.end())));
        }
    };
    if (reader >= 0) {
        // The reader takes the header and a row, then leaves.
        sendSome(1);
        std::string taken;
        ASSERT_TRUE(RunUntil(
            [&] {
                char buffer[4096];
                const ssize_t n = read(reader, buffer, sizeof buffer);
                if (n > 0) taken.append(buffer, static_cast<size_t>(n));
                return std::count(taken.begin(), taken.end(), '\n') >= 2;
            },
            20s))
            << taken << ReadFile(logs / "scope.err");
        close(reader);
    }

    // Reports until a write fails.
    const std::string message = "quendrix_scope: Recording stopped: cannot write " + record.string() + ": " + c.cause;
    bool said = false;
    for (int round = 0; round < 60 && !said && scope.wait(0ms) == -1; ++round) {
        sendSome(10);
        said = RunUntil([&] { return ReadFile(logs / "scope.err").find(message) != std::string::npos; }, 500ms);
    }
    EXPECT_TRUE(said) << "after " << sent << " reports, stderr: " << ReadFile(logs / "scope.err");
    // The chart goes on: the scope still runs and reads the card.
    EXPECT_EQ(scope.wait(0ms), -1) << "the scope ended";
    sendSome(5);
    EXPECT_EQ(OpenFilesOn(scope.pid(), node), 1); // its card session, read-only
    kill(scope.pid(), SIGTERM);
    EXPECT_EQ(scope.wait(10s), 1) << ReadFile(logs / "scope.err");
    if (c.loss == Loss::DiskFull) {
        // Cut back to whole rows.
        const std::string text = ReadFile(record);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        umount2(dir.c_str(), MNT_DETACH);
    }
    fs::remove_all(dir);
    fs::remove_all(logs);
}

INSTANTIATE_TEST_SUITE_P(, ScopeRecordingLost,
                         ::testing::Values(LossCase{"FifoReaderLeaves", Loss::ReaderLeaves, "Broken pipe"},
                                           LossCase{"DiskFull", Loss::DiskFull, "No space left on device"}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// The gaps in a run of An-1 values that count up by one (mod 256) from
// report to report: how many reports went missing in all.
int MissingIn(const std::vector<int>& an1)
{
    int missing = 0;
    for (size_t i = 1; i < an1.size(); ++i) missing += (an1[i] - an1[i - 1] - 1 + 256) % 256;
    return missing;
}

// The An-1 of every row of a CSV recording (the header and marker rows left out).
std::vector<int> An1OfRows(const std::string& text)
{
    std::vector<int> an1;
    for (const std::string& row : Lines(text)) {
        const size_t card = row.find(',');
        const size_t value = row.find(',', card + 1);
        if (card == std::string::npos || value == std::string::npos || value + 1 >= row.size()) continue;
        if (row[value + 1] < '0' || row[value + 1] > '9') continue;
        an1.push_back(std::stoi(row.substr(value + 1)));
    }
    return an1;
}

// At 1,000 reports a second, with the panel beside them: the scope and
// quendrixctl read each get every report, the scope from its start on (it
// opens the card before its window first shows).
TEST(Scope, AtAThousandReportsASecondNoneIsLost)
{
    constexpr int kReports = 3000;
    const fs::path dir = fs::temp_directory_path() / ("scope-stream-" + std::to_string(getpid()));
    fs::create_directories(dir);

    UhidDevice device(CardConfig());
    ASSERT_TRUE(device.waitStarted(5s));
    const std::string node = device.waitHidrawNode(10s);
    ASSERT_FALSE(node.empty());
    const std::string card = std::to_string(*hidrawNumber(fs::path(node).filename().string()));

    QtMainThread mainThread;
    LinuxHidBus bus;
    auto form1 = std::make_unique<TForm1>(mainThread);
    auto form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
    form1->show();
    ASSERT_TRUE(RunUntil([] { return CardList.size() == 1; }, 10s));

    const fs::path csv = dir / "run.csv";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Child scope({QUENDRIX_SCOPE_PROGRAM, card, "--record", csv.string()}, dir / "scope.out", dir / "scope.err");
    Child ctl({QUENDRIXCTL_PROGRAM, "read", card, "--json", "--count", std::to_string(kReports)}, dir / "ctl.out",
              dir / "ctl.err");
    ASSERT_TRUE(RunUntil([&] { return OpenFilesOn(scope.pid(), node) == 1 && OpenFilesOn(ctl.pid(), node) == 1; },
                         20s));

    // The card streams: An-1 counts up by one a report, at 1,000 a second,
    // from a thread of its own while this one serves the panel.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread stream([&] {
        auto due = std::chrono::steady_clock::now();
        for (int k = 0; !stop; ++k) {
            card::Inputs inputs;
            inputs.analog[0] = static_cast<uint8_t>(k);
            const auto data = card::encodeInputReport(inputs);
            if (!device.sendInput(std::vector<uint8_t>(data.begin(), data.end()))) break;
            ++sent;
            due += 1ms;
            std::this_thread::sleep_until(due);
        }
    });
    const int ctlEnded = ctl.wait(120s);
    // The scope has recorded past quendrixctl's last report.
    const bool scopeCaughtUp =
        RunUntil([&] { return An1OfRows(ReadFile(csv)).size() >= static_cast<size_t>(kReports); }, 60s);
    stop = true;
    stream.join();
    kill(scope.pid(), SIGTERM);
    EXPECT_EQ(scope.wait(20s), 0) << ReadFile(dir / "scope.err");
    ASSERT_EQ(ctlEnded, 0) << ReadFile(dir / "ctl.err");
    ASSERT_TRUE(scopeCaughtUp) << ReadFile(dir / "scope.err");

    std::vector<int> ctlAn1;
    for (const std::string& line : Lines(ReadFile(dir / "ctl.out"))) {
        EXPECT_EQ(line.find("lost"), std::string::npos) << line;
        const size_t at = line.find("\"analog\":[");
        ASSERT_NE(at, std::string::npos) << line;
        ctlAn1.push_back(std::stoi(line.substr(at + 10)));
    }
    ASSERT_EQ(ctlAn1.size(), static_cast<size_t>(kReports));
    EXPECT_EQ(MissingIn(ctlAn1), 0) << "quendrixctl";
    const auto scopeAn1 = An1OfRows(ReadFile(csv));
    EXPECT_EQ(MissingIn(scopeAn1), 0) << "the scope, of " << scopeAn1.size() << " rows, " << sent << " sent";
    // The panel ran beside them all along, as it is: its own read thread
    // hands each report to its window, and what it sees at this rate is its
    // own affair (the test above holds it to every report, one at a time).
    EXPECT_EQ(CardList.size(), 1u);

    form2.reset();
    form1.reset();
    ShutdownCardLink();
    fs::remove_all(dir);
}

// The card is unplugged and plugged in again (the kernel gives it the same
// hidraw node, and so the same number, once nobody holds the old one): the
// scope's recording goes on, with the unplug marker and the return marker,
// and holds every report sent before and after, once each, in order.
TEST(Scope, ARecordingGoesOnThroughAnUnplugAndAReplug)
{
    constexpr int kBefore = 25;
    constexpr int kAfter = 25;
    const fs::path dir = fs::temp_directory_path() / ("scope-replug-" + std::to_string(getpid()));
    fs::create_directories(dir);

    auto device = std::make_unique<UhidDevice>(CardConfig());
    ASSERT_TRUE(device->waitStarted(5s));
    const std::string node = device->waitHidrawNode(10s);
    ASSERT_FALSE(node.empty());
    const auto number = hidrawNumber(fs::path(node).filename().string());
    ASSERT_TRUE(number.has_value());
    const std::string card = std::to_string(*number);

    const fs::path csv = dir / "run.csv";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Child scope({QUENDRIX_SCOPE_PROGRAM, card, "--record", csv.string()}, dir / "scope.out", dir / "scope.err");
    const auto rowsInFile = [&] { return Lines(ReadFile(csv)).size() - 1; };
    const auto sendReports = [&](UhidDevice& to, int from, int end) {
        for (int k = from; k < end; ++k) {
            const auto data = card::encodeInputReport(ReportInputs(k));
            ASSERT_TRUE(to.sendInput(std::vector<uint8_t>(data.begin(), data.end())));
        }
    };

    ASSERT_TRUE(RunUntil([&] { return OpenFilesOn(scope.pid(), node) == 1; }, 20s)) << ReadFile(dir / "scope.err");
    sendReports(*device, 0, kBefore);
    // Reports still queued for the scope when the card goes are lost with
    // the node: the card goes once they are in the file.
    ASSERT_TRUE(RunUntil([&] { return rowsInFile() == static_cast<size_t>(kBefore); }, 60s)) << ReadFile(csv);
    device->destroy();
    ASSERT_TRUE(RunUntil([&] { return rowsInFile() == static_cast<size_t>(kBefore) + 1; }, 10s)) << ReadFile(csv);
    ASSERT_TRUE(RunUntil([&] { return OpenFilesOn(scope.pid(), node) == 0; }, 10s)) << "the scope holds the old node";

    device = std::make_unique<UhidDevice>(CardConfig());
    ASSERT_TRUE(device->waitStarted(5s));
    ASSERT_EQ(device->waitHidrawNode(10s), node) << "the card came back under another number";
    ASSERT_TRUE(RunUntil([&] { return OpenFilesOn(scope.pid(), node) == 1; }, 20s)) << ReadFile(dir / "scope.err");
    sendReports(*device, kBefore, kBefore + kAfter);
    // The return marker and the reports after it.
    ASSERT_TRUE(RunUntil([&] { return rowsInFile() == static_cast<size_t>(kBefore + 2 + kAfter); }, 60s))
        << ReadFile(csv) << ReadFile(dir / "scope.err");
    EXPECT_EQ(scope.wait(0ms), -1) << "the scope ended by itself";
    kill(scope.pid(), SIGTERM);
    EXPECT_EQ(scope.wait(10s), 0) << ReadFile(dir / "scope.err");

    const std::string text = ReadFile(csv);
    std::string error;
    const auto rows = inputs_csv::parseRows(text, error);
    ASSERT_TRUE(rows.has_value()) << error << "\n" << text;
    ASSERT_EQ(rows->size(), static_cast<size_t>(kBefore + 2 + kAfter)) << text;
    int k = 0;
    int64_t lastT = std::numeric_limits<int64_t>::min();
    for (size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        EXPECT_EQ(row.card, *number) << "row " << i + 1;
        EXPECT_GE(row.tMs, lastT) << "row " << i + 1 << " goes back in time";
        lastT = row.tMs;
        if (i == kBefore) {
            EXPECT_TRUE(row.unplugged) << "row " << i + 1 << " is not the unplug marker";
        } else if (i == kBefore + 1) {
            EXPECT_TRUE(row.returned) << "row " << i + 1 << " is not the return marker";
        } else {
            EXPECT_FALSE(row.unplugged || row.returned) << "row " << i + 1;
            EXPECT_EQ(row.inputs.analog, ReportInputs(k).analog) << "row " << i + 1 << " is not report " << k;
            EXPECT_EQ(row.inputs.digital, ReportInputs(k).digital) << "row " << i + 1 << " is not report " << k;
            ++k;
        }
    }
    EXPECT_EQ(k, kBefore + kAfter);
    device.reset();
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
