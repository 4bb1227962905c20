// Input reports from a hostile card, along the whole road they travel: the
// device picks its input report length and whether it uses report IDs, and
// delivers reports of any length and content. Each report is read by the
// card's read thread into a buffer sized from that length, put in the form
// "report ID first" by readReportIdFirst as the Linux backend does it,
// handed to the main thread, and stored by the card link.
//
// Checked for every report: what reaches the data handler (report ID, data
// bytes and their count) is exactly what the device delivered, cut to the
// buffer; the card's record then holds its first ten data bytes (0 for the
// ones it lacks); nothing else is handed over (an empty read or a device
// without input reports hands over nothing); the other card's record is left
// alone; and nothing is sent to either card beyond its reset report. At the
// end the card is unplugged, which must stop its read thread and drop it.
//
// Input: byte 0, bit 0 set when the device uses report IDs; bytes 1 and 2,
// the input report length (little-endian, 0 to 65535); then up to 64
// reports, each a little-endian 16-bit length followed by that many bytes as
// the device delivers them (on hidraw: with the report ID byte only when the
// device uses report IDs). A report cut short by the end of the input is
// delivered as it is.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "card/report_descriptor.h"
#include "cardlink/uusbquendrix.h"
#include "hid/linux/hidraw_node.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/helpers/recording_panel.h"
#include "support/loop_main_thread.h"

namespace {

using namespace std::chrono_literals;

// The simulated bus, with its devices read the way the Linux backend reads a
// hidraw node: the device delivers its reports in hidraw's form and
// readReportIdFirst puts the report ID in front.
class HidrawLikeBus : public HidBus {
public:
    SimulatedBus simulated;
    bool usesReportIds = false; // for the devices opened from now on

    std::vector<HidDeviceInfo> listDevices() override { return simulated.listDevices(); }
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) override
    {
        auto connection = simulated.open(device);
        if (!connection) return nullptr;
        return std::make_unique<Connection>(std::move(connection), usesReportIds);
    }
    void watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged) override
    {
        simulated.watchDeviceChanges(mainThread, std::move(devicesChanged));
    }

private:
    class Connection : public HidConnection {
    public:
        Connection(std::unique_ptr<HidConnection> device, bool usesReportIds)
            : device_(std::move(device)), usesReportIds_(usesReportIds)
        {
        }
        int read(uint8_t* buffer, size_t size, int timeoutMs) override
        {
            return readReportIdFirst(buffer, size, usesReportIds_, [&](uint8_t* data, size_t length) {
                return device_->read(data, length, timeoutMs);
            });
        }
        WriteResult write(const uint8_t* report, size_t size) override
        {
            return device_->write(report, size);
        }

    private:
        std::unique_ptr<HidConnection> device_;
        const bool usesReportIds_;
    };
};

// What the data handler must be given for one report.
struct Expected {
    uint8_t reportId = 0;
    std::vector<uint8_t> data;
};

// What a read of a report delivered as `raw` must hand over, worked out from
// the contract of a read (the device's bytes cut to the room given; nothing
// for an empty read) rather than from the reading code. False when nothing
// may be handed over.
bool ExpectedFor(const std::vector<uint8_t>& raw, uint16_t inputLength, bool usesReportIds, Expected& out)
{
    if (inputLength == 0 || raw.empty()) return false;
    if (usesReportIds) {
        const size_t n = std::min<size_t>(raw.size(), inputLength);
        out.reportId = raw[0];
        out.data.assign(raw.begin() + 1, raw.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        // The ID byte 0 takes the buffer's first byte; the device's bytes get
        // the rest of it.
        const size_t n = std::min<size_t>(raw.size(), inputLength - 1u);
        out.reportId = 0;
        out.data.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return true;
}

// Sits between the device and the card link's data handler: compares what
// the hand-off delivers with what is expected, passes it on, and checks what
// the card's record then holds.
struct Recorder {
    const std::vector<Expected>* expected = nullptr;
    const Expected* sentinel = nullptr;
    c_ser* record = nullptr; // null once the card is unplugged
    size_t seen = 0;

    void onData(HidDevice* device, uint8_t reportId, const uint8_t* data, uint16_t size)
    {
        const Expected& want = seen < expected->size() ? (*expected)[seen] : *sentinel;
        ++seen;
        if (reportId != want.reportId || size != want.data.size()) std::abort();
        // Every byte is read, so a count beyond the read buffer is caught.
        if (size > 0 && std::memcmp(data, want.data.data(), size) != 0) std::abort();
        HidCtl->HidCtlDeviceData(device, reportId, data, size);
        if (!record) return;
        for (size_t i = 0; i < card::kInputDataBytes; ++i) {
            const int32_t stored = i < want.data.size() ? want.data[i] : 0;
            if (record->Inputs[i] != stored) std::abort();
        }
    }
};

struct CardLinkOnce {
    LoopMainThread mainThread;
    HidrawLikeBus bus;
    RecordingPanel panel{false};
    std::shared_ptr<SimulatedDevice> other;
    std::unique_ptr<TForm2> form2;

    CardLinkOnce()
    {
        // Card 2 stays for the whole run, without a read thread; card 1 is
        // plugged in and unplugged for every input.
        SimulatedDeviceConfig config;
        config.driverKey = "fuzz\\0002";
        other = bus.simulated.plugQuietly(config);
        form2 = std::make_unique<TForm2>(bus, mainThread, panel);
        HidCtl->HidCtlDeviceChange(nullptr);
        for (auto* device : HidCtl->Devices()) device->SetOnData({});
        if (CardList.size() != 1) std::abort();
    }
};

uint16_t ReadU16(const uint8_t*& p, const uint8_t* end)
{
    uint16_t v = 0;
    if (p < end) v = *p++;
    if (p < end) v = static_cast<uint16_t>(v | (*p++ << 8));
    return v;
}

constexpr size_t kMaxReports = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize)
{
    static CardLinkOnce link;
    if (inputSize < 3) return 0;

    const uint8_t* p = input;
    const uint8_t* const end = input + inputSize;
    const bool usesReportIds = (*p++ & 1) != 0;
    const uint16_t inputLength = ReadU16(p, end);
    // A device without input reports is never read, so reports after the
    // header cannot matter. Only the bare header is run: such inputs are
    // slow (the read thread of such a device sleeps in 100 ms steps, and
    // check in waits for it), and mutations must not multiply them.
    if (inputLength == 0 && p != end) return 0;
    // The reports as the device delivers them, and what each must hand over.
    std::deque<std::vector<uint8_t>> raw;
    std::vector<Expected> expected;
    while (p < end && raw.size() < kMaxReports) {
        const size_t length = std::min<size_t>(ReadU16(p, end), static_cast<size_t>(end - p));
        raw.emplace_back(p, p + length);
        p += length;
        Expected e;
        if (ExpectedFor(raw.back(), inputLength, usesReportIds, e)) expected.push_back(std::move(e));
    }
    // Once the reports are used up the device streams a report of its own
    // at once on every read, so the end is seen without waiting, and the read
    // thread is always found handing over (never sleeping in a read) when
    // the card is unplugged.
    const std::vector<uint8_t> sentinelRaw = {0x5A, 0xC3, 0x3C, 0xA5, 0x96, 0x69, 0x0F, 0xF0, 0x11, 0x22, 0x33};
    Expected sentinel;
    const bool sentinelArrives = ExpectedFor(sentinelRaw, inputLength, usesReportIds, sentinel);

    const auto otherBefore = CardList[0]->Inputs;
    link.bus.usesReportIds = usesReportIds;
    SimulatedDeviceConfig config;
    config.driverKey = "fuzz\\0001";
    config.inputReportByteLength = inputLength;
    auto card = link.bus.simulated.plugQuietly(config);
    card->setStreaming([&raw, sentinelRaw] {
        if (raw.empty()) return sentinelRaw;
        std::vector<uint8_t> next = std::move(raw.front());
        raw.pop_front();
        return next;
    });
    HidCtl->DeviceChange(); // lists it; the scan takes it up and starts its read thread
    if (CardList.size() != 2) std::abort();
    c_ser* const record = CardList[1];
    HidDevice* const device = record->Device;
    if (!device->HasReadThread()) std::abort();

    Recorder recorder{&expected, &sentinel, record};
    device->SetOnData(HidDataEvent::bind<&Recorder::onData>(&recorder));

    if (sentinelArrives) {
        // The first sentinel shows that nothing was handed over beyond the
        // expected reports.
        if (!link.mainThread.runUntil([&] { return recorder.seen > expected.size(); }, 10s)) std::abort();
        // Then the read thread is blocked handing over the next one.
        if (!link.mainThread.waitForTask(10s)) std::abort();
    }
    // Without input reports the device is never read (checked below: nothing
    // was handed over when it is unplugged).

    if (CardList[0]->Inputs != otherBefore) std::abort();
    if (card->outputReportCount() != 1 || link.other->outputReportCount() != 1) std::abort();

    // Unplugged: the record goes, and check in stops the read thread (running
    // the report it holds, which finds no record) and destroys the device.
    recorder.record = nullptr;
    const size_t seenBeforeUnplug = recorder.seen;
    link.bus.simulated.unplugQuietly(card);
    HidCtl->DeviceChange();
    link.mainThread.runPending();
    if (CardList.size() != 1 || HidCtl->Devices().size() != 1) std::abort();
    if (CardList[0]->Inputs != otherBefore) std::abort();
    if (!sentinelArrives && recorder.seen != 0) std::abort();
    if (recorder.seen > seenBeforeUnplug + 1) std::abort(); // at most the report it held
    card->setStreaming({});
    return 0;
}
