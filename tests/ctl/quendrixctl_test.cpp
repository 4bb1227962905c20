// quendrixctl's command layer on the simulated bus: what each command prints,
// the reports it writes, and its exit codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ctl/quendrixctl.h"
#ifdef QUENDRIX_OUTPUT_CLAIMS
#include <unistd.h>

#include "session/system_output_claims.h"
#endif
#include "ctl/written_number.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/helpers/wall_column.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The card number reaches the program through the digits that end the driver key: 3 becomes
// hidraw\0003. The 4 in %04u is a minimum width, so larger numbers keep their digits, and 32 bytes
// hold the longest unsigned value. Other settings stay at the simulated device's defaults, which
// the tests see as vendor 0, 11-byte input reports and 17-byte output reports.
SimulatedDeviceConfig card(unsigned number, uint16_t product = 0x12)
{
    SimulatedDeviceConfig c;
    c.productId = product;
    char key[32];
    std::snprintf(key, sizeof key, "hidraw\\%04u", number);
    c.driverKey = key;
    return c;
}

// The newline that ends the text adds no empty entry, but a last line without its newline does
// count as a line. A test that must tell whole lines from cut ones has to count the newline
// characters itself.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// An output stream that another thread may read while the command writes
// to it (watch runs on a thread of its own in the tests).
class CapturedStream : public std::ostream {
public:
    // The base class is constructed before buffer_, so at this point it can merely store the
    // address. Nothing may be written to the stream until the constructor has finished.
    CapturedStream() : std::ostream(&buffer_) {}
    std::string str() const
    {
        // The lock is held while the return value is copied, so a reader gets a consistent text
        // even if the command is writing at that moment.
        std::lock_guard lock(buffer_.mutex);
        return buffer_.text;
    }
    // Takes this many more bytes, then refuses every write, as a full disk
    // does.
    void fullAfter(size_t bytes)
    {
        std::lock_guard lock(buffer_.mutex);
        // The room counts from this call on; text captured earlier does not use it up. With 0 the
        // very next byte is refused.
        buffer_.room = bytes;
    }

    // The next write waits until release(), as a pipe whose reader pauses.
    void holdNextWrite()
    {
        std::lock_guard lock(buffer_.mutex);
        buffer_.hold = true;
    }
    // Waits until a held write has begun to wait.
    bool waitUntilHeld()
    {
        std::unique_lock lock(buffer_.mutex);
        return buffer_.changed.wait_for(lock, 10s, [this] { return buffer_.waiting; });
    }
    void release()
    {
        std::lock_guard lock(buffer_.mutex);
        buffer_.hold = false;
        buffer_.changed.notify_all();
    }

private:
    struct Buffer : std::streambuf {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool hold = false, waiting = false;
        std::string text;
        size_t room = SIZE_MAX;
        int_type overflow(int_type c) override
        {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            const char ch = traits_type::to_char_type(c);
            return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            std::unique_lock lock(mutex);
            if (hold) {
                waiting = true;
                changed.notify_all();
                changed.wait(lock, [this] { return !hold; });
                waiting = false;
            }
            const size_t taken = std::min(room, static_cast<size_t>(n));
            text.append(s, taken);
            room -= taken;
            return static_cast<std::streamsize>(taken);
        }
    } buffer_;
};

// One run of the command layer with its output captured. The clock advances
// by step (51 ms) each time it is read, so read's t values are fixed.
struct CtlRun {
    HidBus& bus;
    CapturedStream out, err;
    double now = 0;
    double step = 0.051;
    std::atomic<bool> stop{false};
    std::atomic<bool> outputGone{false};
    // When 0 or more: Ctrl+C comes after this many looks at it.
    int interruptAfter = -1;
    int interruptLooks = 0;
    size_t ringCapacity = CardSession::kRingCapacity;
    OutputClaims* outputs = nullptr;
    // Stays at -1 until the command has returned. When the command runs on a thread of its own,
    // join that thread before reading the code, since this is a plain int.
    int code = -1;

    explicit CtlRun(HidBus& b, OutputClaims* claims = nullptr) : bus(b), outputs(claims) {}

    int operator()(std::vector<std::string> args)
    {
        CtlEnvironment env{
            bus, out, err, [this] { return now += step; },
            [this] { return stop.load() || (interruptAfter >= 0 && interruptLooks++ >= interruptAfter); },
            "install the udev rule", "9.8.7", [] { return std::string("No space left on device"); },
            [this] { return outputGone.load(); },
            {},
            ringCapacity,
            outputs,
        };
        code = RunQuendrixctl(args, env);
        return code;
    }
    std::vector<std::string> outLines() const { return lines(out.str()); }
    // The lines of read --csv and --json without their wall (checked to be
    // now, never going back).
    std::vector<std::string> outLinesWithoutWall() const
    {
        const auto taken = WithoutWallColumn(out.str());
        EXPECT_TRUE(taken.wallsAreNow()) << out.str();
        return lines(taken.text);
    }
    std::vector<std::string> errLines() const { return lines(err.str()); }
};

// A bench profile in a file of the test's own, gone with it.
class ProfileFile {
public:
    explicit ProfileFile(const std::string& text)
        : path_((std::filesystem::temp_directory_path() /
                 ("quendrixctl-test-" + std::to_string(std::random_device{}()) + ".toml"))
                    .string())
    {
        std::ofstream(path_) << text;
    }
    ~ProfileFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A bench of card 3: a falling scale, limits, an input with decimals of its
// own, a channel left out (an2..an7, ser2..ser4 keep their raw counts).
constexpr const char* kBench = R"(card = 3
[inputs.an1]
name = "supply"
unit = "V"
scale = { raw = [0, 255], value = [0.0, 5.0] }
[inputs.an8]
name = "oil_temp"
unit = "C"
scale = { raw = [12, 243], value = [-20.0, 120.0] }
decimals = 1
[inputs.in1]
name = "door"
states = ["open", "closed"]
[outputs.ser1]
name = "valve"
unit = "%"
scale = { raw = [0, 1023], value = [0, 100] }
limits = [0, 80]
[outputs.motor1]
name = "brake"
unit = "%"
scale = { raw = [0, 255], value = [100, 0] }
[outputs.o3]
name = "pump"
[outputs.o4]
name = "lamp"
)";

// Lines with their wall (which a test cannot know, and which named columns
// follow) as W; the walls must be now.
std::vector<std::string> withWallAsW(const std::string& text)
{
    static const std::regex wall(R"((^|,|"wall":)(\d{10}\.\d{3})(,|\}|$))");
    std::vector<std::string> result;
    for (const auto& line : lines(text)) {
        std::smatch found;
        if (std::regex_search(line, found, wall)) {
            const double seconds = std::stod(found[2]);
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            EXPECT_LT(std::abs(seconds - now), 60) << line;
        }
        result.push_back(std::regex_replace(line, wall, "$1W$3"));
    }
    return result;
}

TEST(QuendrixctlList, CardsInListingOrderAndNothingElse)
{
    SimulatedBus bus;
    bus.plug(card(3));
    // This device and the next are no cards, yet they take the places sim:2 and sim:3. The second
    // card therefore has to appear as sim:4, which shows that paths come from the bus and are not
    // counted over the cards.
    auto keyboard = card(1);
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    bus.plug(keyboard);
    bus.plug(card(2, 0x13)); // vendor 0, but not a card's product
    auto wide = card(12, 0xF0);
    wide.inputReportByteLength = 65;
    wide.outputReportByteLength = 65;
    bus.plug(wide);

    CtlRun text(bus);
    EXPECT_EQ(text({"list"}), 0);
    // Text output gives the product in hex and JSON in decimal: 0x0012 is 18, 0x00F0 is 240. The
    // lengths include the report ID, so the usual card shows 11 and 17 for its 10 input and 16
    // output bytes.
    EXPECT_EQ(text.outLines(), (std::vector<std::string>{
                                   "card 3  product 0x0012  sim:1  in 11  out 17  access rw",
                                   "card 12  product 0x00F0  sim:4  in 65  out 65  access rw",
                               }));
    EXPECT_EQ(text.err.str(), "");

    CtlRun json(bus);
    EXPECT_EQ(json({"list", "--json"}), 0);
    EXPECT_EQ(json.outLines(),
              (std::vector<std::string>{
                  R"({"card":3,"product":18,"path":"sim:1","input_length":11,"output_length":17,"access":"rw"})",
                  R"({"card":12,"product":240,"path":"sim:4","input_length":65,"output_length":65,"access":"rw"})",
              }));

    // Listing opens nothing, not even the cards: an open would count as a
    // program using the card (a virtual card waiting for one starts
    // sending). Their access comes from the bus's mayOpen.
    for (const auto& device : bus.devices()) EXPECT_EQ(bus.openCount(device), 0) << device->nodeId();
    EXPECT_EQ(bus.devices()[0]->outputReportCount(), 0u);
}

TEST(QuendrixctlList, CardWithoutAccessAndEmptyBus)
{
    SimulatedBus bus;
    // Nothing for a script on stdout, and the same exit code; a person
    // reading the terminal learns that no card was found.
    for (const auto& args : {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--json"}}) {
        CtlRun empty(bus);
        EXPECT_EQ(empty(args), 0);
        EXPECT_EQ(empty.out.str(), "");
        EXPECT_EQ(empty.err.str(), "quendrixctl: list: no card found (see \"No card in the list\" in the README)\n");
    }

    auto locked = card(5);
    locked.openable = false;
    bus.plug(locked);
    bus.plug(card(6));
    locked.driverKey = "hidraw\\0007";
    bus.plug(locked);
    CtlRun run(bus);
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_EQ(run.outLines(), (std::vector<std::string>{
                                  "card 5  product 0x0012  sim:1  in 11  out 17  access none",
                                  "card 6  product 0x0012  sim:2  in 11  out 17  access rw",
                                  "card 7  product 0x0012  sim:3  in 11  out 17  access none",
                              }));
    // One line for all of them, with the way to give access.
    EXPECT_EQ(run.errLines(),
              (std::vector<std::string>{"quendrixctl: cards 5, 7: no read/write access; install the udev rule"}));

    CtlRun json(bus);
    json({"list", "--json"});
    EXPECT_NE(json.out.str().find(R"("card":5,)"), std::string::npos);
    EXPECT_NE(json.out.str().find(R"("access":"none"})"), std::string::npos);
}

TEST(QuendrixctlList, JsonEscapesWindowsPaths)
{
    // A Windows interface path has backslashes; the path must stay valid JSON.
    auto c = card(4);
    class PathBus : public SimulatedBus {
    public:
        std::vector<HidDeviceInfo> listDevices() override
        {
            auto list = SimulatedBus::listDevices();
            for (auto& info : list) info.path = "\\\\?\\hid#vid_0000&pid_0012#\"x\"";
            return list;
        }
    } pathBus;
    pathBus.plug(c);
    CtlRun run(pathBus);
    run({"list", "--json"});
    EXPECT_NE(run.out.str().find(R"("path":"\\\\?\\hid#vid_0000&pid_0012#\"x\"")"), std::string::npos)
        << run.out.str();
}

#ifdef QUENDRIX_WITH_SR
std::string OutputOf(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// read --sr: nothing on stdout, the reports in the file as Debian's
// sigrok-cli reads it (each report at its millisecond, held until the next),
// also when the card goes; a file that cannot be written is exit code 7.
TEST(QuendrixctlRead, SrWritesTheReportsAsSigrokReadsThem)
{
    const std::string sigrok = SIGROK_CLI;
    if (sigrok.empty()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps test)";
    const auto dir = std::filesystem::temp_directory_path() / ("ctl-sr-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "run.sr").string();
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    const std::vector<Bytes> reports = {{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x0F, 0x02},
                                        {0, 0, 0, 0, 0, 0, 0, 0, 255, 0xA5, 0x06},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00}};
    for (const auto& report : reports) device->sendInput(report);
    CtlRun run(bus);
    ASSERT_EQ(run({"read", "3", "--count", "3", "--sr", path}), 0) << run.err.str();
    EXPECT_EQ(run.out.str(), "");
    EXPECT_EQ(run.err.str(), "");
    // The clock steps 51 ms a look: reports at samples 0, 51 and 102.
    const auto rows = [&](const char* channels) {
        std::vector<std::string> data;
        std::istringstream in(OutputOf(sigrok + " -i '" + path + "' -C " + channels + " -O csv 2>/dev/null"));
        bool kinds = false;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == ';' || line.find(':') != std::string::npos) continue;
            if (!kinds) kinds = true;
            else data.push_back(line);
        }
        return data;
    };
    const auto logic = rows("IN1,IN2,IN3,IN4,IN5,IN6,IN7,IN8,IN9,IN10");
    const auto analog = rows("AN1,AN2,AN3,AN4,AN5,AN6,AN7,AN8");
    ASSERT_EQ(logic.size(), 103u);
    ASSERT_EQ(analog.size(), 103u);
    const char* const wantLogic[] = {"1,1,1,1,0,0,0,0,0,1", "1,0,1,0,0,1,0,1,0,1", "0,0,0,0,0,0,0,0,0,0"};
    const char* const wantAnalog[] = {"17,34,51,68,85,102,119,136", "0,0,0,0,0,0,0,255", "1,2,3,4,5,6,7,8"};
    for (size_t i = 0; i < 103; ++i) {
        EXPECT_EQ(logic[i], wantLogic[i / 51]) << "sample " << i;
        EXPECT_EQ(analog[i], wantAnalog[i / 51]) << "sample " << i;
    }

    // The card goes: what came is in the file, and the exit code says it went.
    device->sendInput(reports[0]);
    CtlRun gone(bus);
    std::thread unplug([&] {
        while (device->reportsRead() < 4) std::this_thread::sleep_for(1ms);
        bus.unplug(device);
    });
    EXPECT_EQ(gone({"read", "3", "--sr", path}), 6);
    unplug.join();
    EXPECT_NE(gone.err.str().find("the card went away while reading"), std::string::npos) << gone.err.str();
    EXPECT_EQ(rows("AN1,AN2,AN3,AN4,AN5,AN6,AN7,AN8"), std::vector<std::string>{wantAnalog[0]});

    CtlRun failed(bus);
    auto again = bus.plug(card(3));
    again->sendInput(reports[0]);
    EXPECT_EQ(failed({"read", "3", "--count", "1", "--sr", (dir / "missing" / "run.sr").string()}), 7);
    EXPECT_EQ(failed.err.str().rfind("quendrixctl: read: cannot write " + (dir / "missing" / "run.sr").string() + ": ", 0), 0u)
        << failed.err.str();
    std::filesystem::remove_all(dir);
}
#else
TEST(QuendrixctlRead, SrIsAUsageErrorInABuildWithoutIt)
{
    SimulatedBus bus;
    CtlRun run(bus);
    EXPECT_EQ(run({"read", "3", "--sr", "run.sr"}), 2);
    EXPECT_EQ(run.err.str(), "quendrixctl: read: --sr: this build has no sigrok session files (it was built without "
                             "libzip) (see quendrixctl read --help)\n");
}
#endif

TEST(QuendrixctlRead, ReportsAgainstTheirLines)
{
    const struct {
        Bytes report; // report ID first, as the bus delivers it
        const char* text;
        const char* json;
        const char* csv; // the row after t and card
    } cases[] = {
        {{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x0F, 0x02},
         "an=17,34,51,68,85,102,119,136 in=1111000001",
         R"("analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})",
         "17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1"},
        // IN1, IN3, IN6, IN8 and IN10: digital-input number 677.
        {{0, 0, 0, 0, 0, 0, 0, 0, 255, 0xA5, 0x06},
         "an=0,0,0,0,0,0,0,255 in=1010010101",
         R"("analog":[0,0,0,0,0,0,0,255],"digital":[1,0,1,0,0,1,0,1,0,1]})",
         "0,0,0,0,0,0,0,255,1,0,1,0,0,1,0,1,0,1"},
        // Bits 2 to 7 of the last byte are no inputs.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0xFC},
         "an=1,2,3,4,5,6,7,8 in=0000000000",
         R"("analog":[1,2,3,4,5,6,7,8],"digital":[0,0,0,0,0,0,0,0,0,0]})",
         "1,2,3,4,5,6,7,8,0,0,0,0,0,0,0,0,0,0"},
        // The report ID plays no part; bytes after the tenth are ignored.
        {{7, 9, 9, 9, 9, 9, 9, 9, 9, 0x80, 0x01, 0xEE, 0xEE},
         "an=9,9,9,9,9,9,9,9 in=0000000110",
         R"("analog":[9,9,9,9,9,9,9,9],"digital":[0,0,0,0,0,0,0,1,1,0]})",
         "9,9,9,9,9,9,9,9,0,0,0,0,0,0,0,1,1,0"},
        // A short report: the slots it lacks read 0.
        {{0, 200, 100}, "an=200,100,0,0,0,0,0,0 in=0000000000",
         R"("analog":[200,100,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})",
         "200,100,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    };

    SimulatedBus bus;
    auto device = bus.plug(card(3));
    // Each run gets the cases anew: its session reads ahead of what it
    // prints, as a program that opens a hidraw node gets only the reports
    // that come while it has it open.
    const auto sendCases = [&] {
        for (const auto& c : cases) device->sendInput(c.report);
    };

    sendCases();
    CtlRun text(bus);
    EXPECT_EQ(text({"read", "3", "--count", "5"}), 0);
    const auto textLines = text.outLines();
    ASSERT_EQ(textLines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        char t[16];
        std::snprintf(t, sizeof t, "t=%.3f ", 0.051 * (i + 1));
        EXPECT_EQ(textLines[i], std::string(t) + cases[i].text);
    }

    sendCases();
    CtlRun json(bus);
    EXPECT_EQ(json({"read", "$3", "--json", "--count=5"}), 0);
    const auto jsonLines = json.outLinesWithoutWall();
    ASSERT_EQ(jsonLines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        char head[48];
        std::snprintf(head, sizeof head, "{\"t\":%.3f,\"card\":3,", 0.051 * (i + 1));
        EXPECT_EQ(jsonLines[i], std::string(head) + cases[i].json);
    }

    // The scope's recording format: the header, then a row a report; a read
    // that ends by its count has no unplug marker.
    sendCases();
    CtlRun csv(bus);
    EXPECT_EQ(csv({"read", "3", "--csv", "--count", "5"}), 0);
    const auto csvLines = csv.outLinesWithoutWall();
    ASSERT_EQ(csvLines.size(), std::size(cases) + 1);
    EXPECT_EQ(csvLines[0], "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10");
    for (size_t i = 0; i < std::size(cases); ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "%.3f,3,", 0.051 * (i + 1));
        EXPECT_EQ(csvLines[i + 1], std::string(head) + cases[i].csv);
    }
    EXPECT_EQ(text.err.str() + json.err.str() + csv.err.str(), "");
    EXPECT_EQ(device->outputReportCount(), 0u); // reading writes nothing
}

TEST(QuendrixctlRead, EndsAfterItsSecondsOrOnCtrlC)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));

    // No report comes: the clock, not the reports, ends it.
    CtlRun timed(bus);
    timed.step = 0.25;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(timed({"read", "3", "--seconds", "1"}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_GE(timed.now, 1.0); // not before its time
    EXPECT_EQ(timed.out.str(), "");

    // Fractions of a second, as a time-out of other tools takes them.
    const struct {
        const char* seconds;
        double limit;
    } fractions[] = {{"0.5", 0.5}, {".25", 0.25}, {"2.", 2.0}, {"0.001", 0.001}};
    for (const auto& f : fractions) {
        CtlRun part(bus);
        part.step = 0.01;
        EXPECT_EQ(part({"read", "3", "--seconds", f.seconds}), 0) << part.err.str();
        EXPECT_GE(part.now, f.limit) << f.seconds;
        EXPECT_LT(part.now, f.limit + 0.05) << f.seconds; // not a whole second, nor a rounded one
    }

    CtlRun interrupted(bus);
    std::thread ctrlC([&] {
        std::this_thread::sleep_for(150ms);
        interrupted.stop = true;
    });
    EXPECT_EQ(interrupted({"read", "3"}), 0);
    ctrlC.join();
    EXPECT_EQ(interrupted.err.str(), "");
}

TEST(QuendrixctlRead, CardThatGoesAwayWhileReadingExits6)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    device->sendInput({0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0});
    CtlRun run(bus);
    // The card is pulled once the first report has been taken. Doing it earlier could lose the
    // line expected below, and with --count 2 the command cannot end by its count before the card
    // goes.
    std::thread unplug([&] {
        while (device->reportsRead() < 1) std::this_thread::sleep_for(1ms);
        bus.unplug(device);
    });
    EXPECT_EQ(run({"read", "3", "--count", "2"}), 6);
    unplug.join();
    EXPECT_EQ(run.outLines().size(), 1u); // the report before it went
    EXPECT_EQ(run.errLines(), (std::vector<std::string>{"quendrixctl: card 3: the card went away while reading"}));
}

TEST(QuendrixctlRead, ACsvReadEndsWithTheUnplugMarkerWhenTheCardGoes)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    device->sendInput({0, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x02});
    CtlRun run(bus);
    std::thread unplug([&] {
        while (device->reportsRead() < 1) std::this_thread::sleep_for(1ms);
        bus.unplug(device);
    });
    EXPECT_EQ(run({"read", "3", "--csv"}), 6);
    unplug.join();
    // The clock was read for the report (0.051) and when the card was found
    // gone (0.102).
    const auto taken = WithoutWallColumn(run.out.str());
    EXPECT_EQ(taken.walls.size(), 2u); // the report's and the marker's
    EXPECT_TRUE(taken.wallsAreNow());
    EXPECT_EQ(taken.text, "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10\n"
                             "0.051,3,1,2,3,4,5,6,7,8,1,0,0,0,0,0,0,0,0,1\n"
                             "0.102,3,,,,,,,,,,,,,,,,,,\n");
    EXPECT_EQ(run.errLines(), (std::vector<std::string>{"quendrixctl: card 3: the card went away while reading"}));
}

// With a profile every form of read has the named inputs after the raw
// fields: the raw fields stay where they were, the unplug marker leaves the
// named columns empty.
TEST(QuendrixctlRead, AProfileAddsTheNamedInputsToEveryForm)
{
    const ProfileFile bench(kBench);
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    // An-1 128 is 2.51 V, An-8 136 is 55.2 C (one decimal), IN1 set; then
    // every input at the bottom of its scale.
    const Bytes reports[] = {{0, 128, 34, 51, 68, 85, 102, 119, 136, 0x0F, 0x02}, {0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}};
    const std::string raw[] = {"an=128,34,51,68,85,102,119,136 in=1111000001", "an=0,0,0,0,0,0,0,12 in=0000000000"};
    const auto read = [&](std::vector<std::string> options, bool unplug = false) {
        for (const auto& r : reports) device->sendInput(r);
        auto run = std::make_unique<CtlRun>(bus);
        std::vector<std::string> args{"--profile", bench.path(), "read", "3"};
        args.insert(args.end(), options.begin(), options.end());
        std::thread unplugger;
        if (unplug)
            unplugger = std::thread([&, before = device->reportsRead()] {
                while (device->reportsRead() < before + std::size(reports)) std::this_thread::sleep_for(1ms);
                bus.unplug(device);
            });
        (*run)(args);
        if (unplugger.joinable()) unplugger.join();
        return run;
    };

    const auto text = read({"--count", "2"});
    EXPECT_EQ(text->code, 0) << text->err.str();
    EXPECT_EQ(text->outLines(), (std::vector<std::string>{
                                    "t=0.051 " + raw[0] + " supply=2.51 V oil_temp=55.2 C door=closed",
                                    "t=0.102 " + raw[1] + " supply=0.00 V oil_temp=-20.0 C door=open",
                                }));

    const auto json = read({"--count", "2", "--json"});
    EXPECT_EQ(json->code, 0) << json->err.str();
    EXPECT_EQ(withWallAsW(json->out.str()),
              (std::vector<std::string>{
                  R"({"t":0.051,"card":3,"analog":[128,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1],)"
                  R"("wall":W,"values":{"supply":2.51,"oil_temp":55.2,"door":"closed"}})",
                  R"({"t":0.102,"card":3,"analog":[0,0,0,0,0,0,0,12],"digital":[0,0,0,0,0,0,0,0,0,0],)"
                  R"("wall":W,"values":{"supply":0.00,"oil_temp":-20.0,"door":"open"}})",
              }));

    const auto csv = read({"--csv"}, true);
    EXPECT_EQ(csv->code, kExitCardGone) << csv->err.str();
    EXPECT_EQ(withWallAsW(csv->out.str()),
              (std::vector<std::string>{
                  "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall,supply,"
                  "oil_temp,door",
                  "0.051,3,128,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,W,2.51,55.2,closed",
                  "0.102,3,0,0,0,0,0,0,0,12,0,0,0,0,0,0,0,0,0,0,W,0.00,-20.0,open",
                  "0.153,3,,,,,,,,,,,,,,,,,,,W,,,",
              }));

    // A profile of another card is used all the same, with one warning.
    device = bus.plug(card(4));
    device->sendInput(reports[0]);
    CtlRun other(bus);
    EXPECT_EQ(other({"--profile=" + bench.path(), "read", "4", "--count", "1"}), 0);
    EXPECT_EQ(other.outLines(),
              std::vector<std::string>{"t=0.051 " + raw[0] + " supply=2.51 V oil_temp=55.2 C door=closed"});
    EXPECT_EQ(other.errLines(),
              std::vector<std::string>{"quendrixctl: card 4: warning: the profile " + bench.path() + " is for card 3"});
}

// A refused profile, or --profile misused, ends the command before any card
// is opened.
TEST(QuendrixctlProfile, ARefusedProfileOpensNothing)
{
    const ProfileFile reversed("card = 3\n[outputs.ser1]\nname = \"valve\"\n\nlimits = [90, 80]\n");
    const ProfileFile misspelt("[inputs.an1]\nname = \"supply\"\nunits = \"V\"\n");
    const ProfileFile good(kBench);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--profile", reversed.path(), "read", "3"},
         "quendrixctl: " + reversed.path() + ":5: outputs.ser1.limits: reversed: the low limit 90 is above the high "
                                             "limit 80"},
        {{"--profile=" + misspelt.path(), "set", "3", "supply=1"},
         "quendrixctl: " + misspelt.path() + ":3: inputs.an1: unknown key \"units\" (an1 takes name, unit, scale and "
                                             "decimals)"},
        {{"--profile", reversed.path(), "list"},
         "quendrixctl: " + reversed.path() + ":5: outputs.ser1.limits: reversed: the low limit 90 is above the high "
                                             "limit 80"},
        {{"--profile"}, "quendrixctl: --profile needs a file (see quendrixctl --help)"},
        {{"--profile=", "list"}, "quendrixctl: --profile needs a file (see quendrixctl --help)"},
        {{"--profile", good.path(), "--profile", good.path(), "list"},
         "quendrixctl: --profile given twice (see quendrixctl --help)"},
        {{"read", "3", "--profile", good.path()},
         "quendrixctl: read: --profile stands before the command: quendrixctl --profile FILE read ... (see "
         "quendrixctl read --help)"},
    };
    for (const auto& c : cases) {
        SimulatedBus bus;
        auto device = bus.plug(card(3));
        CtlRun run(bus);
        EXPECT_EQ(run(c.args), kExitUsage) << testing::PrintToString(c.args);
        EXPECT_EQ(run.errLines(), std::vector<std::string>{c.message}) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out.str(), "");
        EXPECT_EQ(bus.openCount(device), 0) << testing::PrintToString(c.args);
    }
}

TEST(QuendrixctlRead, ReportsWaitWhileStdoutIsSlowAndALossBeyondTheRingIsMarked)
{
    // The first line's write waits (a pipe nobody reads for a while) while
    // nine more reports come; the session keeps three of them and counts the
    // other six, and the lines say where they went missing.
    const auto input = [](uint8_t an1) { return Bytes{0, an1, 0, 0, 0, 0, 0, 0, 0, 0, 0}; };
    for (const char* format : {"", "--json", "--csv"}) {
        SimulatedBus bus;
        auto device = bus.plug(card(3));
        CtlRun run(bus);
        run.ringCapacity = 3;
        const bool csv = std::string(format) == "--csv";
        std::thread reader([&] {
            std::vector<std::string> args{"read", "3", "--count", "5"};
            if (*format) args.push_back(format);
            run(args);
        });
        // The CSV header goes out before any report comes.
        while (csv && run.out.str().empty()) std::this_thread::sleep_for(1ms);
        run.out.holdNextWrite();
        device->sendInput(input(0));
        ASSERT_TRUE(run.out.waitUntilHeld()) << format;
        for (uint8_t n = 1; n <= 9; ++n) device->sendInput(input(n));
        while (device->reportsRead() < 10) std::this_thread::sleep_for(1ms);
        run.out.release();
        // The next report comes once the three kept are written and the ring
        // has room again.
        while (run.outLines().size() < (csv ? 5u : 4u)) std::this_thread::sleep_for(1ms);
        device->sendInput(input(10));
        reader.join();
        EXPECT_EQ(run.code, 0) << format;
        std::vector<std::string> expected;
        double t = 0;
        for (uint8_t n : {0, 1, 2, 3, 10}) {
            char line[128];
            t += 0.051;
            if (n == 10 && !csv)
                expected.push_back(std::string(*format ? R"({"t":0.255,"card":3,"lost":6})" : "t=0.255 lost=6"));
            if (!*format) std::snprintf(line, sizeof line, "t=%.3f an=%d,0,0,0,0,0,0,0 in=0000000000", t, n);
            else if (!csv)
                std::snprintf(line, sizeof line,
                              R"({"t":%.3f,"card":3,"analog":[%d,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})", t, n);
            else std::snprintf(line, sizeof line, "%.3f,3,%d,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", t, n);
            expected.push_back(line);
        }
        auto got = *format ? run.outLinesWithoutWall() : run.outLines();
        if (csv && !got.empty()) got.erase(got.begin()); // the header
        EXPECT_EQ(got, expected) << format;
        EXPECT_EQ(run.errLines(),
                  std::vector<std::string>{
                      "quendrixctl: card 3: 6 reports lost before t=0.255: stdout was not read for too long"})
            << format;
    }
}

// A report read just after the system's own queue of the node was full (the
// simulated node says so) may follow reports the system dropped: its
// uncounted marker goes before it where the output has a place for one, and
// stderr says so at most once a second, then how many there were in all
// when it left some out. A read that never meets one says nothing of it.
TEST(QuendrixctlRead, AReportAfterTheSystemsFullQueueIsMarkedAndSaidAtMostOnceASecond)
{
    const std::string said = "quendrixctl: card 3: reports may have been lost in the system's queue before ";
    const struct {
        const char* what;
        std::vector<int> flagged; // of the reports 0 to 24, read at t = 0.051 (k + 1)
        std::vector<std::string> err;
    } cases[] = {
        {"never", {}, {}},
        {"the first report alone", {0}, {said + "t=0.051 (the reader fell behind)"}},
        // 20 comes 0.969 s after 1, the last told: left out; 21, 1.020 s
        // after it, is told.
        {"a run, and one more a second later",
         {1, 2, 3, 20, 21, 22},
         {said + "t=0.102 (the reader fell behind)", said + "t=1.122 (the reader fell behind)",
          said + "6 reports in all, from t=0.102 to t=1.173 (at most one line a second above)"}},
    };
    const auto srPath = (std::filesystem::temp_directory_path() / ("ctl-queue-" + std::to_string(getpid()) + ".sr")).string();
    std::vector<std::vector<std::string>> formats = {{}, {"--json"}, {"--csv"}};
#ifdef QUENDRIX_WITH_SR
    formats.push_back({"--sr", srPath});
#endif
    for (const auto& c : cases) {
        for (const auto& format : formats) {
            const std::string name = std::string(c.what) + " " + (format.empty() ? "text" : format[0]);
            SimulatedBus bus;
            auto device = bus.plug(card(3));
            std::vector<std::string> expected;
            for (int k = 0; k < 25; ++k) {
                const Bytes input{0, static_cast<uint8_t>(k), 0, 0, 0, 0, 0, 0, 0, 0, 0};
                const bool flagged = std::find(c.flagged.begin(), c.flagged.end(), k) != c.flagged.end();
                if (flagged) device->sendInputAfterFullQueue(input);
                else device->sendInput(input);
                char t[16];
                std::snprintf(t, sizeof t, "%.3f", 0.051 * (k + 1));
                if (format.empty()) {
                    if (flagged) expected.push_back("t=" + std::string(t) + " lost=?");
                    expected.push_back("t=" + std::string(t) + " an=" + std::to_string(k) + ",0,0,0,0,0,0,0 in=0000000000");
                } else if (format[0] == "--json") {
                    if (flagged) expected.push_back(R"({"t":)" + std::string(t) + R"(,"card":3,"lost":null})");
                    expected.push_back(R"({"t":)" + std::string(t) + R"(,"card":3,"analog":[)" + std::to_string(k) +
                                       R"(,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})");
                } else if (format[0] == "--csv") {
                    expected.push_back(std::string(t) + ",3," + std::to_string(k) + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
                }
            }
            CtlRun run(bus);
            std::vector<std::string> args{"read", "3", "--count", "25"};
            args.insert(args.end(), format.begin(), format.end());
            EXPECT_EQ(run(args), 0) << name << ": " << run.err.str();
            auto got = format.empty() ? run.outLines() : run.outLinesWithoutWall();
            if (!format.empty() && format[0] == "--csv" && !got.empty()) got.erase(got.begin()); // the header
            EXPECT_EQ(got, expected) << name;
            EXPECT_EQ(run.errLines(), c.err) << name;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(srPath, ignored);
}

TEST(QuendrixctlRead, ReadErrorsOfACardStillThereAreRetried)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    // Reads fail from the very first one while the card stays plugged in. This separates a passing
    // read error, which is tried again, from a card that is gone, which ends read with 6.
    device->setReadError(true);
    CtlRun run(bus);
    std::thread recover([&] {
        std::this_thread::sleep_for(100ms);
        device->setReadError(false);
        // The report is sent after the error has been cleared. It satisfies --count 1, so reaching
        // exit code 0 proves that read went on through the failures.
        device->sendInput({0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    });
    EXPECT_EQ(run({"read", "3", "--count", "1"}), 0);
    recover.join();
    EXPECT_EQ(run.outLines().size(), 1u);
}

// Builds a whole expected report from its first bytes: resize adds zeros up to the length, or
// would cut a longer head. The default of 17 is the report ID and the 16 image bytes.
Bytes report(std::initializer_list<uint8_t> head, size_t length = 17)
{
    Bytes r(head);
    r.resize(length, 0);
    return r;
}

TEST(QuendrixctlSend, OptionsAgainstTheReportSent)
{
    // Each report carries the whole image, so options not given appear at their reset values. For
    // --ser1 $1F the stored number is 1023 - 31 = 992 (0x3E0): byte 0xE0, and pair 11 leaves byte
    // 5 of the report at 0xFF. For --ser3=1000 it is 23: byte 0x17 and pair 00, which turns that
    // byte into 0xF3. Blanks before a number are accepted.
    const struct {
        std::vector<std::string> options;
        Bytes expected;
    } cases[] = {
        // Nothing given: every output at its reset value.
        {{}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {{"--ser1", "$1F"}, report({0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {{"--ser1", "0", "--ser2", "1023", "--ser3", "512", "--ser4", "1"},
         report({0, 0xFF, 0x00, 0xFF, 0xFE, 0xC7})},
        {{"--ser3=1000"}, report({0, 0xFF, 0xFF, 0x17, 0xFF, 0xF3})},
        {{"--ser2", "  256"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF})},
        {{"--motor1", "1", "--motor2", "0x80", "--motor3", "X7f", "--motor4", "255"},
         report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0x80, 0x7F, 255})},
        // O1 is bit 0.
        {{"--dout", "1"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x01})},
        {{"--dout", "$81", "--ser4", "768"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0, 0x81})},
    };
    for (const auto& c : cases) {
        SimulatedBus bus;
        auto device = bus.plug(card(3));
        CtlRun run(bus);
        std::vector<std::string> args{"send", "3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(args), 0) << run.err.str();
        // Comparing the list of reports, and not just the last one, also proves that a single
        // report was sent however many options were given.
        EXPECT_EQ(device->outputReports(), std::vector<Bytes>{c.expected}) << testing::PrintToString(c.options);
        EXPECT_EQ(run.out.str() + run.err.str(), "");
    }
}

// send takes NAME=VALUE as set does, on top of the reset image.
TEST(QuendrixctlSend, NamesAndIdsAgainstTheReportSent)
{
    const ProfileFile bench(kBench);
    const struct {
        bool profile;
        std::vector<std::string> words;
        Bytes expected;
    } cases[] = {
        // 40 % is raw 409.2: 409 goes out (sent as 614, 0x266).
        {true, {"valve=40", "pump=on"}, report({0, 0x66, 0xFF, 0xFF, 0xFF, 0xBF, 0, 0, 0, 0, 0x04})},
        // A falling scale: 25 % is raw 191.25, 191 goes out.
        {true, {"brake=25", "o4=true"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 191, 0, 0, 0, 0x08})},
        // A channel the profile leaves out takes raw counts, also by its id.
        {true, {"ser2=7", "motor2=10", "--dout", "0x81"},
         report({0, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF, 0, 10, 0, 0, 0x81})},
        // Without a profile the ids take raw counts.
        {false, {"ser1=512", "o1=1", "o8=on"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0x81})},
    };
    for (const auto& c : cases) {
        SimulatedBus bus;
        auto device = bus.plug(card(3));
        CtlRun run(bus);
        std::vector<std::string> args;
        if (c.profile) args = {"--profile", bench.path()};
        args.insert(args.end(), {"send", "3"});
        args.insert(args.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(run(args), 0) << run.err.str();
        EXPECT_EQ(device->outputReports(), std::vector<Bytes>{c.expected}) << testing::PrintToString(args);
        EXPECT_EQ(run.out.str() + run.err.str(), "");
    }
}

TEST(QuendrixctlSend, ReportIsAsLongAsTheDevicesOutputReport)
{
    // The report ID takes one byte of the length. At 9 bytes, image bytes 0 to 7 fit, so motor 4
    // and the digital outputs are left out, and send still succeeds; at 65 and 80 bytes the rest
    // is filled with zeros.
    const struct {
        uint16_t length;
        Bytes expected;
    } cases[] = {
        {17, report({0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 9}, 17)},
        {9, report({0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 9}, 9)}, // image cut off
        {65, report({0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 9}, 65)},
        {80, report({0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 9}, 80)},
    };
    for (const auto& c : cases) {
        SimulatedBus bus;
        auto config = card(3);
        config.outputReportByteLength = c.length;
        auto device = bus.plug(config);
        CtlRun run(bus);
        EXPECT_EQ(run({"send", "3", "--ser1", "31", "--motor1", "9"}), 0);
        EXPECT_EQ(device->outputReports(), std::vector<Bytes>{c.expected}) << c.length;
    }
}

TEST(QuendrixctlReset, SendsTheResetReport)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    CtlRun run(bus);
    EXPECT_EQ(run({"reset", "3"}), 0);
    // This is the same report that send gives without options: Ser 0 is stored as 1023, hence the
    // five 0xFF, and the motors and digital outputs are 0.
    EXPECT_EQ(device->outputReports(), std::vector<Bytes>{report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
}

// A card that does not take the report within the write's bound: send and
// reset end with 5 and say so, apart from other write failures, so that a
// script (or the Python module) can tell the two apart by the message.
TEST(QuendrixctlSend, CardThatDoesNotTakeTheReportExits5AndSaysSo)
{
    // Opens like the simulated bus, but its connections never take a report.
    class NotTakingBus : public SimulatedBus {
    public:
        // Answers at once that the report was not taken, so the test need not sit out the real
        // bound. The count lives in the bus, because the command destroys its connection before
        // the test looks at it.
        class NotTaking : public HidConnection {
        public:
            explicit NotTaking(int& writes) : writes_(writes) {}
            int read(uint8_t*, size_t, int) override { return 0; }
            WriteResult write(const uint8_t*, size_t) override
            {
                ++writes_;
                return WriteResult::NotTaken;
            }

        private:
            int& writes_;
        };
        std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) override
        {
            // The simulated bus still decides whether the device opens at all. Its own connection
            // is dropped at once and replaced by one that refuses the report.
            if (!SimulatedBus::open(device)) return nullptr;
            return std::make_unique<NotTaking>(writes);
        }
        int writes = 0;
    };
    for (const std::vector<std::string>& args : {std::vector<std::string>{"send", "3", "--ser1", "5"},
                                                  std::vector<std::string>{"reset", "3"}}) {
        NotTakingBus bus;
        bus.plug(card(3));
        CtlRun run(bus);
        EXPECT_EQ(run(args), 5) << testing::PrintToString(args);
        EXPECT_EQ(run.errLines(),
                  std::vector<std::string>{"quendrixctl: card 3: the card did not take the report within 1 s"});
        EXPECT_EQ(run.out.str(), "");
        EXPECT_EQ(bus.writes, 1) << "the report was tried again";
    }
}

TEST(QuendrixctlCards, SharedNumberUsesTheFirstFound)
{
    SimulatedBus bus;
    // A different card comes first in the listing, so simply taking the first device found would
    // fail. The two cards numbered 3 differ in product, which must not affect the choice.
    auto other = bus.plug(card(4));
    auto first = bus.plug(card(3));
    auto second = bus.plug(card(3, 0xF0));
    CtlRun run(bus);
    EXPECT_EQ(run({"send", "3", "--dout", "2"}), 0);
    EXPECT_EQ(first->outputReportCount(), 1u);
    EXPECT_EQ(second->outputReportCount(), 0u);
    EXPECT_EQ(other->outputReportCount(), 0u);

    // The two cards send different An-1 values, so the line printed below tells which of them was
    // read: 1 is the first found.
    first->sendInput({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    second->sendInput({0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    CtlRun read(bus);
    EXPECT_EQ(read({"read", "3", "--count", "1"}), 0);
    EXPECT_EQ(read.outLines(), std::vector<std::string>{"t=0.051 an=1,0,0,0,0,0,0,0 in=0000000000"});
}

TEST(QuendrixctlExitCodes, EveryFailureAgainstItsCodeAndMessage)
{
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message; // the whole stderr line
    } cases[] = {
        {{}, 2, "quendrixctl: a command is needed: list, read, send, set, reset, status or watch (see quendrixctl --help)"},
        {{"lsit"}, 2, "quendrixctl: unknown command lsit (see quendrixctl --help)"},
        {{"list", "--jsn"}, 2, "quendrixctl: list: unknown option --jsn (see quendrixctl list --help)"},
        {{"list", "3"}, 2, "quendrixctl: list: unexpected argument 3 (see quendrixctl list --help)"},
        {{"read"}, 2, "quendrixctl: read: which card? a card number is needed (see quendrixctl read --help)"},
        {{"read", "3", "4"}, 2, "quendrixctl: read: unexpected argument 4 (see quendrixctl read --help)"},
        {{"read", "three"}, 2, "quendrixctl: read: card 'three' is not a number"},
        {{"read", "65536"}, 2, "quendrixctl: read: card 65536 is out of range 0..65535"},
        {{"read", "-1"}, 2, "quendrixctl: read: card -1 is out of range 0..65535"},
        {{"read", "3", "--count"}, 2, "quendrixctl: read: --count needs a value (see quendrixctl read --help)"},
        {{"read", "3", "--count", "0"}, 2, "quendrixctl: read: --count 0 is out of range 1..2147483647"},
        {{"read", "3", "--seconds", "1.5s"}, 2, "quendrixctl: read: --seconds '1.5s' is not a number of seconds"},
        {{"read", "3", "--seconds", "1.2.3"}, 2, "quendrixctl: read: --seconds '1.2.3' is not a number of seconds"},
        {{"read", "3", "--seconds", "-0.5"}, 2, "quendrixctl: read: --seconds '-0.5' is not a number of seconds"},
        {{"read", "3", "--seconds", "."}, 2, "quendrixctl: read: --seconds '.' is not a number of seconds"},
        {{"read", "3", "--seconds", "0"}, 2, "quendrixctl: read: --seconds 0 is out of range 0.001..2147483647"},
        {{"read", "3", "--seconds", "0.0004"}, 2,
         "quendrixctl: read: --seconds 0.0004 is out of range 0.001..2147483647"},
        {{"read", "3", "--seconds", "2147483648"}, 2,
         "quendrixctl: read: --seconds 2147483648 is out of range 0.001..2147483647"},
        {{"read", "3", "--count", "1", "--count", "2"}, 2,
         "quendrixctl: read: --count given twice (see quendrixctl read --help)"},
        // Before the card is looked for (card 9 is not attached).
        {{"read", "9", "--csv", "--json"}, 2,
         "quendrixctl: read: --json and --csv cannot be used together: pick one output format "
         "(see quendrixctl read --help)"},
        {{"read", "9", "--json", "--count", "1", "--csv"}, 2,
         "quendrixctl: read: --json and --csv cannot be used together: pick one output format "
         "(see quendrixctl read --help)"},
        {{"read", "9", "--sr", "run.sr", "--csv"}, 2,
         "quendrixctl: read: --sr writes a file of its own: it takes neither --json nor --csv "
         "(see quendrixctl read --help)"},
        {{"read", "9", "--sr="}, 2, "quendrixctl: read: --sr needs a file name (see quendrixctl read --help)"},
        {{"send", "3", "--ser1", "1024"}, 2, "quendrixctl: card 3: --ser1 1024 is out of range 0..1023; nothing sent"},
        {{"send", "3", "--ser4", "12 "}, 2, "quendrixctl: card 3: --ser4 '12 ' is not a number; nothing sent"},
        {{"send", "3", "--ser2", "-1"}, 2, "quendrixctl: card 3: --ser2 -1 is out of range 0..1023; nothing sent"},
        {{"send", "3", "--motor3", "256"}, 2,
         "quendrixctl: card 3: --motor3 256 is out of range 0..255; nothing sent"},
        {{"send", "3", "--motor1", ""}, 2, "quendrixctl: card 3: --motor1 '' is not a number; nothing sent"},
        {{"send", "3", "--dout", "$100"}, 2, "quendrixctl: card 3: --dout $100 is out of range 0..255; nothing sent"},
        // Numbers that the panel's conversion wraps into range are out of
        // range as written (they would send motor 255, dout 0xFF, Ser 1023,
        // read card 1 and 2147483647 reports).
        {{"send", "3", "--motor1", "-0xFFFFFF01"}, 2,
         "quendrixctl: card 3: --motor1 -0xFFFFFF01 is out of range 0..255; nothing sent"},
        {{"send", "3", "--dout", "-$FFFFFF01"}, 2,
         "quendrixctl: card 3: --dout -$FFFFFF01 is out of range 0..255; nothing sent"},
        {{"send", "3", "--ser1", "-xFFFFFC01"}, 2,
         "quendrixctl: card 3: --ser1 -xFFFFFC01 is out of range 0..1023; nothing sent"},
        {{"read", "-0xFFFFFFFF"}, 2, "quendrixctl: read: card -0xFFFFFFFF is out of range 0..65535"},
        {{"read", "3", "--count", "-0X80000001"}, 2,
         "quendrixctl: read: --count -0X80000001 is out of range 1..2147483647"},
        {{"send", "3", "--ser2", "$FFFFFFFF"}, 2,
         "quendrixctl: card 3: --ser2 $FFFFFFFF is out of range 0..1023; nothing sent"},
        {{"send", "3", "--ser5", "1"}, 2, "quendrixctl: send: unknown option --ser5 (see quendrixctl send --help)"},
        {{"reset", "3", "--dout", "1"}, 2, "quendrixctl: reset: unknown option --dout (see quendrixctl reset --help)"},
        {{"watch", "now"}, 2, "quendrixctl: watch: unexpected argument now (see quendrixctl watch --help)"},
        // A bad value is found before the missing card.
        {{"send", "9", "--ser1", "x"}, 2, "quendrixctl: card 9: --ser1 'x' is not a number; nothing sent"},
        {{"read", "9"}, 3, "quendrixctl: card 9: no such card attached (quendrixctl list shows the cards)"},
        {{"send", "9"}, 3, "quendrixctl: card 9: no such card attached (quendrixctl list shows the cards)"},
        {{"reset", "9"}, 3, "quendrixctl: card 9: no such card attached (quendrixctl list shows the cards)"},
        {{"read", "5"}, 4, "quendrixctl: card 5: no read/write access to sim:2; install the udev rule"},
        {{"send", "5", "--ser1", "1"}, 4, "quendrixctl: card 5: no read/write access to sim:2; install the udev rule"},
        {{"reset", "5"}, 4, "quendrixctl: card 5: no read/write access to sim:2; install the udev rule"},
        {{"send", "6"}, 5, "quendrixctl: card 6: the write to sim:3 failed"},
        {{"reset", "6"}, 5, "quendrixctl: card 6: the write to sim:3 failed"},
        {{"send", "7"}, 5, "quendrixctl: card 7: the card has no output report; nothing sent"},
    };
    for (const auto& c : cases) {
        SimulatedBus bus;
        auto good = bus.plug(card(3));
        auto locked = card(5);
        locked.openable = false;
        bus.plug(locked);
        auto failing = bus.plug(card(6));
        failing->setWriteFailure(true);
        auto noOutput = card(7);
        noOutput.outputReportByteLength = 0;
        auto mute = bus.plug(noOutput);

        CtlRun run(bus);
        EXPECT_EQ(run(c.args), c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(run.errLines(), std::vector<std::string>{c.message}) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out.str(), "") << testing::PrintToString(c.args);
        // Nothing went out, except the one attempt of the failing write.
        EXPECT_EQ(good->writeAttempts() + mute->writeAttempts(), 0u) << testing::PrintToString(c.args);
        const bool writesToFailingCard = c.code == 5 && c.args[1] == "6";
        EXPECT_EQ(failing->writeAttempts(), writesToFailingCard ? 1u : 0u) << testing::PrintToString(c.args);
    }
}

TEST(QuendrixctlHelp, HelpAndVersionOnEveryCommand)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    for (const std::string command : {"", "list", "read", "send", "set", "reset", "status", "watch"}) {
        std::vector<std::string> base;
        if (!command.empty()) base.push_back(command);

        CtlRun help(bus);
        auto args = base;
        args.push_back("--help");
        EXPECT_EQ(help(args), 0) << command;
        const std::string usage = "Usage: quendrixctl " + (command.empty() ? "COMMAND" : command);
        EXPECT_EQ(help.out.str().rfind(usage, 0), 0u) << help.out.str();
        EXPECT_EQ(help.err.str(), "");

        CtlRun version(bus);
        args = base;
        args.push_back("--version");
        EXPECT_EQ(version(args), 0) << command;
        EXPECT_EQ(version.out.str(), "quendrixctl 9.8.7\n");
    }
    // Help wins over a card number and runs nothing on the card.
    CtlRun help(bus);
    EXPECT_EQ(help({"send", "3", "--ser1", "5", "--help"}), 0);
    EXPECT_EQ(device->writeAttempts(), 0u);

    // send's help says why every output is sent.
    CtlRun sendHelp(bus);
    sendHelp({"send", "--help"});
    EXPECT_NE(sendHelp.out.str().find("cannot be read back"), std::string::npos);
}

// Tells when watch has begun to watch and has taken its first listing.
class WatchedBus : public SimulatedBus {
public:
    void watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged) override
    {
        // The base class registers the callback before the flag is set. A test that sees the flag
        // can therefore count on later changes being reported to watch.
        SimulatedBus::watchDeviceChanges(mainThread, std::move(devicesChanged));
        watching = true;
    }
    std::vector<HidDeviceInfo> listDevices() override
    {
        // A listing made before watching began does not count, since a change between the two
        // could go unnoticed. The tests plug their first card after this flag.
        if (watching) listedWhileWatching = true;
        return SimulatedBus::listDevices();
    }
    std::atomic<bool> watching{false};
    std::atomic<bool> listedWhileWatching{false};
};

TEST(QuendrixctlWatch, CardsComingAndGoing)
{
    for (const bool json : {false, true}) {
        WatchedBus bus;
        // This card belongs to the starting state and gives no line when watch begins. Its removal
        // further down is reported, so watch has to remember the cards it found at the start.
        auto before = bus.plug(card(1)); // attached at start: not reported
        CtlRun run(bus);
        std::thread watch([&] { run(json ? std::vector<std::string>{"watch", "--json"}
                                         : std::vector<std::string>{"watch"}); });
        // Waits up to 5 s (500 times 10 ms) for n lines and then gives up without failing; the
        // comparison of the lines at the end reports what is missing. Waiting between changes
        // matters, because a card plugged and unplugged before watch lists the bus again might
        // leave no trace.
        const auto waitLines = [&](size_t n) {
            for (int i = 0; i < 500 && lines(run.out.str()).size() < n; ++i) std::this_thread::sleep_for(10ms);
        };
        for (int i = 0; i < 500 && !bus.listedWhileWatching; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(bus.listedWhileWatching);
        auto added = bus.plug(card(3));
        auto keyboard = card(2);
        keyboard.vendorId = 0x046D;
        bus.plug(keyboard); // not a card: not reported
        waitLines(1);
        bus.unplug(added);
        waitLines(2);
        bus.unplug(before);
        waitLines(3);
        run.stop = true;
        // The thread has to end before code is read, and before run and bus are destroyed, as the
        // command uses both until it returns.
        watch.join();

        EXPECT_EQ(run.code, 0);
        // The JSON lines for a removal still name product and path, although the device is no
        // longer in any listing, so watch must take them from what it remembered. The keyboard
        // appears in neither format.
        const auto expected = json ? std::vector<std::string>{
                                         R"({"event":"added","card":3,"product":18,"path":"sim:2"})",
                                         R"({"event":"removed","card":3,"product":18,"path":"sim:2"})",
                                         R"({"event":"removed","card":1,"product":18,"path":"sim:1"})",
                                     }
                                   : std::vector<std::string>{
                                         "added card 3 product 0x0012",
                                         "removed card 3",
                                         "removed card 1",
                                     };
        EXPECT_EQ(run.outLines(), expected);
    }
}

TEST(QuendrixctlNumbers, ValueAsWritten)
{
    // Decimal numbers must fit a signed 32-bit integer, while hex may have up to 32 bits of
    // digits, with the sign applied afterwards. So -0xFFFFFF01 is -4294967041, which needs the
    // 64-bit result, while decimal 2147483648 is refused. Leading blanks and one sign are allowed;
    // trailing blanks, fractions and a prefix without digits are not.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"  +255", 255},
        {"$FF", 255},
        {"0x3ff", 1023},
        {"X7f", 127},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        // Hex is the number written, not a 32-bit pattern.
        {"$FFFFFFFF", 4294967295LL},
        {"-0xFFFFFF01", -4294967041LL},
        {"-$80000000", -2147483648LL},
        // What the panel's conversion refuses is refused.
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"12 ", std::nullopt},
        {"1.5", std::nullopt},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWrittenNumber(c.text), c.value) << c.text;
}

TEST(QuendrixctlNumbers, WrappingValuesSendNothingAndPlainOnesStillGo)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    CtlRun wrapped(bus);
    // Read as 32-bit patterns both values would be 255 and so valid. Exit code 2 and the untouched
    // device show that the range check uses the numbers as written.
    EXPECT_EQ(wrapped({"send", "3", "--motor1", "-0xFFFFFF01", "--dout", "-$FFFFFF01"}), 2);
    EXPECT_EQ(device->writeAttempts(), 0u);

    CtlRun plain(bus);
    EXPECT_EQ(plain({"send", "$3", "--motor1", "+0xFF", "--dout", "-0"}), 0) << plain.err.str();
    // The first five 0xFF after the ID are the Ser bytes at reset, the sixth is motor 1. The value
    // -0 counts as 0, so the digital outputs stay clear.
    EXPECT_EQ(device->outputReports(), std::vector<Bytes>{report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
}

// A card whose reads are recorded: how each was opened and how long each
// read could wait.
class RecordingBus : public SimulatedBus {
public:
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) override
    {
        ++readWriteOpens;
        return SimulatedBus::open(device);
    }
    std::unique_ptr<HidConnection> openForReading(const HidDeviceInfo& device) override
    {
        ++readOnlyOpens;
        // The qualified name calls the base class directly. Going through this class's own open
        // would count the reading connection as a read-write one and break the test that tells
        // them apart.
        auto inner = SimulatedBus::open(device);
        if (!inner) return nullptr;
        return std::make_unique<Recorder>(std::move(inner), *this);
    }

    std::atomic<int> readWriteOpens{0};
    std::atomic<int> readOnlyOpens{0};
    std::mutex mutex;
    std::vector<int> timeouts;
    // Called on the command's thread before each read reaches the device. Set it before the
    // command starts, as it has no lock; it may be left empty.
    std::function<void()> onRead;

private:
    // Passes reads and writes on to the real connection and notes the timeout of each read. It
    // refers to the bus, so it must not outlive it.
    class Recorder : public HidConnection {
    public:
        Recorder(std::unique_ptr<HidConnection> inner, RecordingBus& bus) : inner_(std::move(inner)), bus_(bus) {}
        int read(uint8_t* buffer, size_t size, int timeoutMs) override
        {
            {
                // The inner block releases the lock before the callback and the read, which may
                // wait for its full timeout; anyone who wants the list of timeouts is not held up
                // by it.
                std::lock_guard lock(bus_.mutex);
                bus_.timeouts.push_back(timeoutMs);
            }
            if (bus_.onRead) bus_.onRead();
            return inner_->read(buffer, size, timeoutMs);
        }
        WriteResult write(const uint8_t* report, size_t size) override { return inner_->write(report, size); }

    private:
        std::unique_ptr<HidConnection> inner_;
        RecordingBus& bus_;
    };
};

TEST(QuendrixctlRead, OpensTheCardOnceForReadingOnly)
{
    RecordingBus bus;
    auto device = bus.plug(card(3));
    device->sendInput({0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0});
    CtlRun run(bus);
    EXPECT_EQ(run({"read", "3", "--count", "1"}), 0) << run.err.str();
    // A read-only open is required and a single one must do; the second count proves that read
    // does not first try to open the card for writing.
    EXPECT_EQ(bus.readOnlyOpens, 1);
    EXPECT_EQ(bus.readWriteOpens, 0);
}

TEST(QuendrixctlRead, EachWaitIsOneSliceHoweverLongTheSeconds)
{
    // The wait for a report is the time left, capped at 100 ms. Seconds
    // beyond 2147483 hold more milliseconds than an int: the cap must still
    // hold (a conversion that overflowed gave 1 ms waits, a busy loop; one
    // that did not cap would wait for ever). Ctrl+C comes at the third look,
    // after two waits of a slice each, with no report coming.
    const char* cases[] = {"1", "2147483", "2147484", "1000000000", "2147483647"};
    for (const char* seconds : cases) {
        SimulatedBus bus;
        bus.plug(card(3));
        CtlRun run(bus);
        run.step = 0.01;
        run.interruptAfter = 2;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run({"read", "3", "--seconds", seconds}), 0) << run.err.str();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 200ms) << seconds;
        EXPECT_LT(took, 5s) << seconds;
        EXPECT_EQ(run.interruptLooks, 3) << seconds;
    }
}

TEST(QuendrixctlOutput, AFailedWriteToStdoutEndsWith7)
{
    // Every command that prints, on a stdout that takes nothing more (a full
    // disk) or takes a first part and then fails.
    const struct {
        std::vector<std::string> args;
        size_t room; // bytes stdout takes before it fails
        size_t linesOut; // whole lines that got out before
    } cases[] = {
        {{"list"}, 0, 0},
        {{"list", "--json"}, 0, 0},
        {{"list"}, 56, 1}, // the first card's line, not the second's
        {{"read", "3", "--count", "5"}, 0, 0},
        {{"read", "3", "--count", "5", "--json"}, 150, 1},
        {{"read", "3", "--count", "5", "--csv"}, 0, 0},     // the header
        {{"read", "3", "--count", "5", "--csv"}, 100, 1},   // the first row
        {{"--help"}, 0, 0},
        {{"--version"}, 0, 0},
        {{"read", "--help"}, 0, 0},
        {{"send", "--version"}, 0, 0},
    };
    for (const auto& c : cases) {
        SimulatedBus bus;
        auto device = bus.plug(card(3));
        bus.plug(card(4));
        for (int i = 0; i < 5; ++i) device->sendInput({0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0});
        CtlRun run(bus);
        run.out.fullAfter(c.room);
        EXPECT_EQ(run(c.args), 7) << testing::PrintToString(c.args);
        EXPECT_EQ(run.errLines(), std::vector<std::string>{"quendrixctl: stdout: write error: No space left on device"})
            << testing::PrintToString(c.args);
        const std::string out = run.out.str();
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.linesOut)
            << testing::PrintToString(c.args);
        // read stops at the first failed line, instead of reading on (each
        // report it takes from its session reads the clock once); the CSV
        // header comes before the first report is taken.
        if (c.args[0] == "read" && c.args[1] == "3") {
            const bool csv = std::find(c.args.begin(), c.args.end(), "--csv") != c.args.end();
            EXPECT_EQ(std::llround(run.now / run.step), static_cast<long long>(c.linesOut + 1 - (csv ? 1 : 0)))
                << testing::PrintToString(c.args);
        }
    }
}

TEST(QuendrixctlOutput, AReaderThatHasGoneEndsReadAndWatchAtOnce)
{
    // Nothing to print (no report, no card coming), so no write can fail:
    // read and watch must see for themselves that nobody reads stdout.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"read", "3"},
                                                std::vector<std::string>{"read", "3", "--seconds", "100"},
                                                std::vector<std::string>{"watch"}}) {
        SimulatedBus bus;
        bus.plug(card(3));
        CtlRun run(bus);
        run.outputGone = true;
        std::atomic<bool> done{false};
        // A stop that comes far too late, so that a program that misses the
        // gone reader still ends (with 0 instead of 7).
        std::thread late([&] {
            for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(10ms);
            run.stop = true;
        });
        EXPECT_EQ(run(args), 7) << testing::PrintToString(args);
        done = true;
        late.join();
        EXPECT_EQ(run.errLines(),
                  std::vector<std::string>{"quendrixctl: stdout: write error: the reader has gone (broken pipe)"});
    }
}

#ifdef QUENDRIX_OUTPUT_CLAIMS
// send, set and reset under the output lease, and status; the leases are
// taken on files of a folder of the test's own, in place of the nodes that
// simulated cards lack.
class QuendrixctlOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/quendrixctl-outputs-test.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base_ = name;
        std::filesystem::create_directory(base_ + "/locks");
        claims_ = SystemOutputClaims(OutputsPlace{base_, base_ + "/locks", {}});
        device_ = bus_.plug(card(3));
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    int run(std::vector<std::string> args, std::string* err = nullptr, std::string* out = nullptr)
    {
        CtlRun ctl(bus_, claims_.get());
        const int code = ctl(std::move(args));
        if (err) *err = ctl.err.str();
        if (out) *out = ctl.out.str();
        return code;
    }
    ListedCard listed() { return *FirstCardNumbered(CardsAmong(bus_.listDevices()), 3); }

    std::string base_;
    SimulatedBus bus_;
    std::shared_ptr<SimulatedDevice> device_;
    std::unique_ptr<OutputClaims> claims_;
};

TEST_F(QuendrixctlOutputs, SetChangesOnlyTheOutputsItNamesAfterAnyWriteOfOurs)
{
    // Ser-1 100 is sent as 923 (0x39B); Ser-2 7 as 1016 (0x3F8).
    const struct {
        std::vector<std::string> args;
        Bytes expected;
    } steps[] = {
        // Nothing known yet: the others at the reset image.
        {{"set", "3", "--ser1", "100"}, report({0, 0x9B, 0xFF, 0xFF, 0xFF, 0xFF})},
        {{"set", "3", "--motor1", "5"}, report({0, 0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 5})},
        {{"set", "3", "--dout", "0x81", "--motor1", "6"}, report({0, 0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 0x81})},
        // send keeps its meaning: what it does not name is 0.
        {{"send", "3", "--dout", "1"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x01})},
        {{"set", "3", "--ser2", "7"}, report({0, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x01})},
        {{"reset", "3"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {{"set", "3", "--motor4", "9"}, report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 9})},
    };
    std::vector<Bytes> expected;
    for (const auto& step : steps) {
        std::string err;
        EXPECT_EQ(run(step.args, &err), 0) << err;
        EXPECT_EQ(err, "");
        expected.push_back(step.expected);
        EXPECT_EQ(device_->outputReports(), expected) << testing::PrintToString(step.args);
    }
    // The same card plugged in anew starts from the reset image again.
    bus_.unplug(device_);
    device_ = bus_.plug(card(3));
    EXPECT_EQ(run({"set", "3", "--motor2", "1"}), 0);
    EXPECT_EQ(device_->outputReports(), std::vector<Bytes>{report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1})});
}

TEST_F(QuendrixctlOutputs, AReportTheCardDidNotTakeIsNotCountedAsSent)
{
    ASSERT_EQ(run({"set", "3", "--motor1", "5"}), 0);
    device_->setWriteFailure(true);
    EXPECT_EQ(run({"set", "3", "--motor2", "6"}), 5);
    device_->setWriteFailure(false);
    EXPECT_EQ(run({"set", "3", "--motor3", "7"}), 0);
    EXPECT_EQ(device_->outputReports().back(), report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 7}));
}

TEST_F(QuendrixctlOutputs, AnotherHolderOfTheLeaseGetsNothingWrittenAndIsNamed)
{
    OutputClaims::Result result;
    std::optional<LeaseHolder> holder;
    std::string error;
    auto held = claims_->claim(listed(), "python3 bench.py", std::nullopt, result, holder, error);
    ASSERT_TRUE(held) << error;
    const std::string named = "quendrixctl: card 3: its outputs are in use by python3 bench.py (pid " +
                              std::to_string(getpid()) + ") since ";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"send", "3", "--motor1", "1"}, {"set", "3", "--motor1", "1"}, {"reset", "3"}}) {
        std::string err;
        EXPECT_EQ(run(args, &err), kExitBusy) << args[0];
        EXPECT_EQ(err.rfind(named, 0), 0u) << err;
        EXPECT_EQ(err.substr(err.size() - std::string("; nothing sent\n").size()), "; nothing sent\n") << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(device_->writeAttempts(), 0u);
    held.reset();
    EXPECT_EQ(run({"reset", "3"}), 0);
    EXPECT_EQ(device_->writeAttempts(), 1u);
}

TEST_F(QuendrixctlOutputs, StatusTellsTheHolderAndTheOutputsLastSent)
{
    std::string out, err;
    const std::string path = device_->nodeId(); // the simulated bus's path of the card
    EXPECT_EQ(run({"status", "3"}, &err, &out), 0) << err;
    EXPECT_EQ(out, "card 3  " + path + "\nlease   free\n"
                   "outputs unknown (no tool of ours has written the card since it was plugged in)\n");
    EXPECT_EQ(run({"status", "3", "--json"}, &err, &out), 0);
    EXPECT_EQ(out, "{\"card\":3,\"path\":\"" + path + "\",\"lease\":null,\"outputs\":null}\n");

    ASSERT_EQ(run({"set", "3", "--ser1", "100", "--dout", "0x81"}), 0);
    OutputClaims::Result result;
    std::optional<LeaseHolder> holder;
    auto held = claims_->claim(listed(), "python3 bench.py", std::nullopt, result, holder, err);
    ASSERT_TRUE(held);
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(run({"status", "3"}, &err, &out), 0) << err;
    const auto text = lines(out);
    ASSERT_EQ(text.size(), 4u) << out;
    EXPECT_EQ(text[0], "card 3  " + path);
    EXPECT_TRUE(std::regex_match(text[1], std::regex("lease   python3 bench\\.py \\(pid " + pid +
                                                     "\\) since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << text[1];
    EXPECT_EQ(text[2], "outputs ser1 100 ser2 0 ser3 0 ser4 0 motor1 0 motor2 0 motor3 0 motor4 0 dout 0x81");
    EXPECT_TRUE(std::regex_match(text[3], std::regex("        sent by quendrixctl set \\(pid " + pid +
                                                     "\\) at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << text[3];
    EXPECT_EQ(run({"status", "3", "--json"}, &err, &out), 0);
    EXPECT_TRUE(std::regex_match(out, std::regex("\\{\"card\":3,\"path\":\"" + path + "\",\"lease\":\\{\"program\":\"python3 "
                                                 "bench.py\",\"pid\":" + pid + ",\"since_ms\":\\d{13},\"ended\":false\\},"
                                                 "\"outputs\":\\{\"ser\":\\[100,0,0,0\\],\"motor\":\\[0,0,0,0\\],"
                                                 "\"dout\":129,\"by\":\"quendrixctl set\",\"pid\":" + pid +
                                                 ",\"at_ms\":\\d{13}\\}\\}\n")))
        << out;
    // status opens no card and writes nothing.
    EXPECT_EQ(device_->writeAttempts(), 1u);
    EXPECT_EQ(run({"status", "9"}, &err), kExitNoSuchCard);
    EXPECT_EQ(err, "quendrixctl: card 9: no such card attached (quendrixctl list shows the cards)\n");
}

TEST_F(QuendrixctlOutputs, SetRefusesWhenTheRecordIsOutOfReachAndSendStillGoes)
{
    // A state folder that others may write to is never used.
    const std::string folder = base_ + "/quendrix-" + std::to_string(geteuid());
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::string err;
    EXPECT_EQ(run({"set", "3", "--motor1", "5"}, &err), kExitWriteFailed);
    EXPECT_EQ(err, "quendrixctl: card 3: the outputs last sent cannot be known (" + folder +
                       " is not used: others may write to it); nothing sent\n");
    EXPECT_EQ(device_->writeAttempts(), 0u);
    EXPECT_EQ(run({"send", "3", "--motor1", "5"}, &err), 0) << err;
    EXPECT_EQ(device_->outputReports(), std::vector<Bytes>{report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5})});
}

TEST_F(QuendrixctlOutputs, SetNeedsAnOutputAndAValidValueBeforeAnythingIsSent)
{
    std::string err;
    EXPECT_EQ(run({"set", "3"}, &err), kExitUsage);
    EXPECT_EQ(err, "quendrixctl: set: which outputs? give at least one of --ser1..--ser4, --motor1..--motor4, --dout "
                   "(see quendrixctl set --help)\n");
    EXPECT_EQ(run({"set", "3", "--ser1", "1024"}, &err), kExitUsage);
    EXPECT_EQ(err, "quendrixctl: card 3: --ser1 1024 is out of range 0..1023; nothing sent\n");
    EXPECT_EQ(device_->writeAttempts(), 0u);
}

TEST_F(QuendrixctlOutputs, SetByNameChangesOnlyTheOutputsItNames)
{
    const ProfileFile bench(kBench);
    const std::vector<std::string> profile{"--profile", bench.path()};
    const struct {
        std::vector<std::string> args;
        Bytes expected;
    } steps[] = {
        // 40 % is raw 409.2: 409 (39.98 %) goes out, sent as 614 (0x266).
        {{"set", "3", "valve=40", "pump=on"}, report({0, 0x66, 0xFF, 0xFF, 0xFF, 0xBF, 0, 0, 0, 0, 0x04})},
        // 25 % of a falling scale is raw 191.25; motor2 is no one's: raw.
        {{"set", "3", "brake=25", "motor2=10"}, report({0, 0x66, 0xFF, 0xFF, 0xFF, 0xBF, 191, 10, 0, 0, 0x04})},
        // 50 % is raw 511.5, a half step: 512 goes out. One digital output
        // changes, the others keep theirs.
        {{"set", "3", "valve=50", "lamp=true", "o3=off"},
         report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 191, 10, 0, 0, 0x08})},
        // A raw option beside a name; 80 % (the limit) is raw 818.4: 818.
        {{"set", "3", "--ser2", "7", "valve=80"}, report({0, 0xCD, 0xF8, 0xFF, 0xFF, 0x3F, 191, 10, 0, 0, 0x08})},
    };
    std::vector<Bytes> expected;
    for (const auto& step : steps) {
        std::vector<std::string> args = profile;
        args.insert(args.end(), step.args.begin(), step.args.end());
        std::string err, out;
        EXPECT_EQ(run(args, &err, &out), 0) << err;
        EXPECT_EQ(err + out, "");
        expected.push_back(step.expected);
        EXPECT_EQ(device_->outputReports(), expected) << testing::PrintToString(step.args);
    }
    // Without the profile, by id in raw counts, from the same outputs.
    EXPECT_EQ(run({"set", "3", "ser1=512", "o1=1"}), 0);
    EXPECT_EQ(device_->outputReports().back(), report({0, 0xFF, 0xF8, 0xFF, 0xFF, 0x7F, 191, 10, 0, 0, 0x09}));
}

// Every refusal is found before the card is looked for: nothing is written,
// not even the values of the same command that were good.
TEST_F(QuendrixctlOutputs, ARefusedNameOrValueSendsNothing)
{
    const ProfileFile bench(kBench);
    const std::string p = bench.path();
    auto four = bus_.plug(card(4));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--profile", p, "set", "3", "valve=90"},
         "quendrixctl: valve (ser1): 90 % is above the high limit 80 %; nothing sent"},
        {{"--profile", p, "set", "3", "pump=on", "valve=-0.5"},
         "quendrixctl: valve (ser1): -0.5 % is below the low limit 0 %; nothing sent"},
        {{"--profile", p, "send", "3", "valve=40", "pump=maybe"},
         "quendrixctl: pump (o3): 'maybe' is not on or off (on, off, true, false, 1, 0); nothing sent"},
        {{"--profile", p, "set", "3", "valve=4o"}, "quendrixctl: valve (ser1): '4o' is not a number; nothing sent"},
        {{"--profile", p, "set", "3", "valve=0x10"}, "quendrixctl: valve (ser1): '0x10' is not a number; nothing sent"},
        {{"--profile", p, "set", "3", "brake=nan"}, "quendrixctl: brake (motor1): 'nan' is not a number; nothing sent"},
        // A raw count stands for a value, which the limits bound too.
        {{"--profile", p, "set", "3", "--ser1", "1023"},
         "quendrixctl: valve (ser1): --ser1 1023 stands for 100.00 %, outside the limits 0 to 80 %; nothing sent"},
        {{"--profile", p, "set", "3", "vlave=40"},
         "quendrixctl: set: vlave=40: vlave is neither the name nor the id of an output (see quendrixctl set --help)"},
        {{"--profile", p, "set", "3", "supply=3"},
         "quendrixctl: set: supply=3: supply (an1) is an input (see quendrixctl set --help)"},
        {{"--profile", p, "set", "3", "valve"},
         "quendrixctl: set: unexpected argument valve: outputs are given as NAME=VALUE (ser1=512) (see quendrixctl "
         "set --help)"},
        {{"--profile", p, "set", "3", "--dout", "1", "pump=on"},
         "quendrixctl: set: pump (o3) is given twice: --dout 1 and pump=on (see quendrixctl set --help)"},
        {{"--profile", p, "send", "3", "valve=40", "ser1=30"},
         "quendrixctl: send: valve (ser1) is given twice: valve=40 and ser1=30 (see quendrixctl send --help)"},
        {{"--profile", p, "set", "3", "lamp=on", "o4=off"},
         "quendrixctl: set: lamp (o4) is given twice: lamp=on and o4=off (see quendrixctl set --help)"},
        {{"--profile", p, "set", "3"},
         "quendrixctl: set: which outputs? give at least one of --ser1..--ser4, --motor1..--motor4, --dout or "
         "NAME=VALUE (see quendrixctl set --help)"},
        // The profile is card 3's: another card is not written with it.
        {{"--profile", p, "set", "4", "valve=40"},
         "quendrixctl: card 4: the profile " + p + " is for card 3; nothing sent"},
        {{"--profile", p, "send", "4"}, "quendrixctl: card 4: the profile " + p + " is for card 3; nothing sent"},
        {{"--profile", p, "reset", "4"}, "quendrixctl: card 4: the profile " + p + " is for card 3; nothing sent"},
        // Without a profile: raw counts, the raw range, no names.
        {{"set", "3", "ser1=1024"},
         "quendrixctl: ser1: 1024 needs raw 1024, outside the raw range 0..1023; nothing sent"},
        {{"set", "3", "motor1=2.5e3"},
         "quendrixctl: motor1: 2500 needs raw 2500, outside the raw range 0..255; nothing sent"},
        {{"set", "3", "valve=40"},
         "quendrixctl: set: valve=40: valve is neither the name nor the id of an output (see quendrixctl set --help)"},
    };
    for (const auto& c : cases) {
        std::string err, out;
        EXPECT_EQ(run(c.args, &err, &out), kExitUsage) << testing::PrintToString(c.args);
        EXPECT_EQ(err, c.message + "\n") << testing::PrintToString(c.args);
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(device_->writeAttempts() + four->writeAttempts(), 0u);
    // The same profile writes the card it is for, and reset is no exception.
    EXPECT_EQ(run({"--profile", p, "reset", "3"}), 0);
    EXPECT_EQ(device_->writeAttempts(), 1u);
}

TEST_F(QuendrixctlOutputs, StatusWithAProfileShowsTheNamedOutputsValues)
{
    const ProfileFile bench(kBench);
    auto four = bus_.plug(card(4));
    ASSERT_EQ(run({"--profile", bench.path(), "set", "3", "valve=40", "brake=25", "pump=on"}), 0);

    std::string out, err;
    EXPECT_EQ(run({"--profile", bench.path(), "status", "3"}, &err, &out), 0) << err;
    EXPECT_EQ(err, "");
    const auto text = lines(out);
    ASSERT_EQ(text.size(), 5u) << out;
    EXPECT_EQ(text[2], "outputs ser1 409 ser2 0 ser3 0 ser4 0 motor1 191 motor2 0 motor3 0 motor4 0 dout 0x04");
    // The values the raw counts that went out stand for.
    EXPECT_EQ(text[3], "values  valve=39.98 % brake=25.1 % pump=on lamp=off");
    EXPECT_EQ(text[4].rfind("        sent by quendrixctl set (pid ", 0), 0u) << text[4];

    EXPECT_EQ(run({"--profile", bench.path(), "status", "3", "--json"}, &err, &out), 0) << err;
    EXPECT_TRUE(std::regex_match(out, std::regex("\\{\"card\":3,\"path\":\"[^\"]+\",\"lease\":null,\"outputs\":\\{"
                                                 "\"ser\":\\[409,0,0,0\\],\"motor\":\\[191,0,0,0\\],\"dout\":4,"
                                                 "\"values\":\\{\"valve\":39\\.98,\"brake\":25\\.1,\"pump\":true,"
                                                 "\"lamp\":false\\},\"by\":\"quendrixctl set\",\"pid\":\\d+,"
                                                 "\"at_ms\":\\d{13}\\}\\}\n")))
        << out;

    // Another card's status is told with a warning; with nothing sent to
    // it, there are no values.
    EXPECT_EQ(run({"--profile", bench.path(), "status", "4"}, &err, &out), 0);
    EXPECT_EQ(err, "quendrixctl: card 4: warning: the profile " + bench.path() + " is for card 3\n");
    EXPECT_EQ(lines(out).size(), 3u) << out;
    EXPECT_EQ(four->writeAttempts(), 0u);
}
#endif

// Where the system keeps no leases or records (the Windows build), send and
// reset write as before, and set and status say why they cannot.
TEST(QuendrixctlOutputsNotKept, SendStillWritesAndSetAndStatusSayWhyNot)
{
    SimulatedBus bus;
    auto device = bus.plug(card(3));
    CtlRun send(bus);
    EXPECT_EQ(send({"send", "3", "--motor1", "5"}), 0);
    CtlRun set(bus);
    EXPECT_EQ(set({"set", "3", "--motor1", "6"}), kExitUsage);
    EXPECT_EQ(set.err.str(), "quendrixctl: card 3: set needs the record of the outputs last sent, which this system "
                             "does not keep (use send); nothing sent\n");
    CtlRun status(bus);
    EXPECT_EQ(status({"status", "3"}), kExitUsage);
    EXPECT_EQ(device->outputReports(), std::vector<Bytes>{report({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5})});
}

} // namespace
