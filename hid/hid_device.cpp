#include "hid/hid_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hid/hid_device_controller.h"

namespace {

// How long one read waits before the thread looks whether it should stop.
constexpr int kReadSliceMs = 100;

} // namespace

// The device's read thread: reads one input report at a time and hands each
// to the main thread, blocking until the data handler has returned.
class HidDevice::ReadThread {
public:
    ReadThread(HidDevice& device, std::shared_ptr<HidConnection> connection, MainThread& mainThread)
        : device_(device),
          connection_(std::move(connection)),
          handOff_(HandOff::create(mainThread)),
          reportLength_(device.Caps().InputReportByteLength)
    {
        thread_ = std::thread([this] { run(); });
    }

    ~ReadThread()
    {
        askToStopDropping();
        join();
    }

    // Main thread. Tells the thread to stop and waits for it, running the
    // reports it has already handed over meanwhile.
    void stopServing()
    {
        stop_ = true;
        handOff_->serveUntilWorkerEnds();
        join();
    }

    // Main thread. Tells the thread to stop; a report it has handed over is
    // dropped without running. join() then waits for it, so that many threads
    // can be told first and waited for after, their last reads overlapping.
    void askToStopDropping()
    {
        stop_ = true;
        handOff_->drop();
    }

    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

    // Main thread. Whether the device's data handler is running now.
    bool inDataHandler() const { return handOff_->runningWork(); }

private:
    void run()
    {
        std::vector<uint8_t> buffer(std::max<size_t>(reportLength_, 1));
        while (!stop_) {
            if (reportLength_ == 0) {
                // Nothing to read on a device without input reports.
                std::this_thread::sleep_for(std::chrono::milliseconds(kReadSliceMs));
                continue;
            }
            std::fill(buffer.begin(), buffer.end(), 0);
            const int n = connection_->read(buffer.data(), reportLength_, kReadSliceMs);
            if (n < 0) {
                // The read could not be done; it is tried again, without
                // spinning on a device that keeps failing.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (n == 0 || stop_) continue;
            const uint8_t reportId = buffer[0];
            const uint8_t* data = buffer.data() + 1;
            const auto size = static_cast<uint16_t>(n - 1);
            HidDevice* device = &device_;
            // Handed over in place: nothing is allocated per report.
            if (!handOff_->handOver([device, reportId, data, size] {
                    if (device->onData_) device->onData_(device, reportId, data, size);
                }))
                break;
        }
        handOff_->workerEnded();
    }

    HidDevice& device_;
    std::shared_ptr<HidConnection> connection_;
    std::shared_ptr<HandOff> handOff_;
    const uint16_t reportLength_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

HidDevice::HidDevice(HidDeviceController& controller, HidDeviceInfo info, HidUnplugEvent onUnplug)
    : controller_(controller), info_(std::move(info)), onUnplug_(std::move(onUnplug))
{
    attributes_.VendorID = info_.vendorId;
    attributes_.ProductID = info_.productId;
    attributes_.VersionNumber = info_.versionNumber;
}

HidDevice::~HidDevice()
{
    dropReadThread();
}

HidCaps HidDevice::Caps() const
{
    return HidCaps{info_.inputReportByteLength, info_.outputReportByteLength};
}

bool HidDevice::openForReadWrite()
{
    if (!connection_) {
        openAttempted_ = true;
        connection_ = std::shared_ptr<HidConnection>(controller_.bus_.open(info_));
        lastOpenSucceeded_ = connection_ != nullptr;
    }
    return connection_ != nullptr;
}

bool HidDevice::WriteReport(const uint8_t* report, size_t length, size_t& written)
{
    written = 0;
    if (!pluggedIn_ || !checkedOut_ || length == 0) return false;
    if (!openForReadWrite()) return false;
    if (connection_->write(report, length) != WriteResult::Written) return false;
    written = length;
    return true;
}

void HidDevice::SetOnData(HidDataEvent handler)
{
    if (!handler) refuseInsideOwnDataHandler("SetOnData({})");
    onData_ = std::move(handler);
    if (!onData_) {
        stopReadThread();
        return;
    }
    if (pluggedIn_ && checkedOut_ && !reader_ && !controller_.shutDown_ && openForReadWrite()) startReadThread();
}

void HidDevice::startReadThread()
{
    reader_ = std::make_unique<ReadThread>(*this, connection_, controller_.mainThread_);
}

bool HidDevice::inOwnDataHandler() const
{
    return reader_ && reader_->inDataHandler();
}

void HidDevice::refuseInsideOwnDataHandler(const char* operation) const
{
    if (inOwnDataHandler())
        throw SelfWaitError(std::string(operation) + " on device " + info_.nodeId +
                            " from inside its own data handler: its read thread waits for that handler");
}

void HidDevice::stopReadThread()
{
    if (!reader_) return;
    refuseInsideOwnDataHandler("stopping the read thread");
    reader_->stopServing();
    reader_.reset();
}

void HidDevice::askReadThreadToStop()
{
    if (reader_) reader_->askToStopDropping();
}

void HidDevice::dropReadThread()
{
    if (!reader_) return;
    reader_->askToStopDropping();
    reader_->join();
    reader_.reset();
}

void HidDevice::markUnplugged()
{
    pluggedIn_ = false;
    // The read thread keeps its own reference until check in stops it, so
    // the device is closed once nothing reads from it any more.
    connection_.reset();
}

void HidDevice::close()
{
    connection_.reset();
}
