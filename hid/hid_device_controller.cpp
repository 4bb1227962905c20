#include "hid/hid_device_controller.h"

#include <algorithm>

namespace {

// The controller that exists now, if any: a program has at most one.
HidDeviceController* liveController = nullptr;

} // namespace

HidDeviceController::HidDeviceController(HidBus& bus, MainThread& mainThread)
    : bus_(bus), mainThread_(mainThread), self_(std::make_shared<HidDeviceController*>(this))
{
    if (liveController) throw EControllerError("Only one TJvHidDeviceController allowed per program");
    liveController = this;
    for (auto& info : bus_.listDevices())
        devices_.push_back(std::unique_ptr<HidDevice>(new HidDevice(*this, std::move(info), onDeviceUnplug_)));
    // The bus may outlive this controller (a test makes another on the same
    // bus), so its notices reach the controller only while it exists.
    bus_.watchDeviceChanges(mainThread_, [alive = std::weak_ptr<HidDeviceController*>(self_)] {
        if (auto self = alive.lock(); self && !(*self)->shutDown_) (*self)->DeviceChange();
    });
}

HidDeviceController::~HidDeviceController()
{
    self_.reset();
    Shutdown();
    devices_.clear();
    if (liveController == this) liveController = nullptr;
}

void HidDeviceController::SetOnDeviceChange(HidNotifyEvent handler)
{
    if (handler == onDeviceChange_) return;
    onDeviceChange_ = std::move(handler);
    const bool first = !deviceChangeBound_;
    deviceChangeBound_ = true;
    runDeviceChange(first);
}

void HidDeviceController::SetOnEnumerate(HidEnumerateEvent handler)
{
    onEnumerate_ = std::move(handler);
}

void HidDeviceController::SetOnDeviceUnplug(HidUnplugEvent handler)
{
    for (auto& device : devices_)
        if (device->onUnplug_ == onDeviceUnplug_) device->onUnplug_ = handler;
    onDeviceUnplug_ = std::move(handler);
}

void HidDeviceController::DeviceChange()
{
    runDeviceChange(false);
}

void HidDeviceController::runDeviceChange(bool raiseAlways)
{
    if (shutDown_) return;
    const std::vector<HidDeviceInfo> present = bus_.listDevices();
    const auto isPresent = [&](const HidDevice& device) {
        return std::any_of(present.begin(), present.end(),
                           [&](const HidDeviceInfo& info) { return info.nodeId == device.NodeId(); });
    };

    // A device found gone raises its unplug event, whose handler may check it
    // in, which waits for its read thread. From inside that device's own data
    // handler the read thread is waiting for the caller, so refuse before
    // anything changes.
    for (const auto& device : devices_) {
        if (device->unplugRaised_ || !device->inOwnDataHandler()) continue;
        if (device->pluggedIn_ && isPresent(*device)) continue;
        throw SelfWaitError("DeviceChange from inside the data handler of device " + device->NodeId() +
                            ", which is gone: its unplug event would wait for the read thread that waits for "
                            "that handler");
    }

    bool changed = false;

    // Devices gone, from the last to the first. The unplug handler may check
    // a device in, which destroys it, so work from a snapshot and look each
    // device up again before touching it.
    const std::vector<HidDevice*> snapshot = Devices();
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        HidDevice* device = *it;
        if (!isListed(device)) continue;
        if (device->pluggedIn_ && isPresent(*device)) continue;
        changed = true;
        device->markUnplugged();
        if (!device->unplugRaised_) {
            device->unplugRaised_ = true;
            if (device->onUnplug_) device->onUnplug_(device);
        }
        if (isListed(device) && !device->checkedOut_) takeOut(device);
    }

    // Devices that arrived, in the order the system lists them.
    for (const auto& info : present) {
        const bool known = std::any_of(devices_.begin(), devices_.end(), [&](const auto& device) {
            return device->pluggedIn_ && device->NodeId() == info.nodeId;
        });
        if (known) continue;
        devices_.push_back(std::unique_ptr<HidDevice>(new HidDevice(*this, info, onDeviceUnplug_)));
        changed = true;
    }

    if ((changed || raiseAlways) && onDeviceChange_) onDeviceChange_(this);
}

bool HidDeviceController::CheckOut(HidDevice*& device)
{
    device = nullptr;
    for (auto& candidate : devices_) {
        if (candidate->checkedOut_) continue;
        candidate->checkedOut_ = true;
        device = candidate.get();
        return true;
    }
    return false;
}

void HidDeviceController::CheckIn(HidDevice*& device)
{
    HidDevice* const checkedIn = device;
    if (!checkedIn || !isListed(checkedIn)) {
        device = nullptr;
        return;
    }
    checkedIn->refuseInsideOwnDataHandler("CheckIn");
    device = nullptr;
    checkedIn->stopReadThread();
    checkedIn->close();
    checkedIn->checkedOut_ = false;
    if (!checkedIn->pluggedIn_) takeOut(checkedIn); // destroyed here
}

void HidDeviceController::Shutdown()
{
    for (auto& device : devices_) device->refuseInsideOwnDataHandler("Shutdown");
    shutDown_ = true;
    // Every thread is told first, then each is waited for: their last reads
    // (up to one read slice each) run out side by side, not one after another.
    for (auto& device : devices_) device->askReadThreadToStop();
    for (auto& device : devices_) device->dropReadThread();
}

std::vector<HidDevice*> HidDeviceController::Devices() const
{
    std::vector<HidDevice*> list;
    list.reserve(devices_.size());
    for (const auto& device : devices_) list.push_back(device.get());
    return list;
}

std::unique_ptr<HidDevice> HidDeviceController::takeOut(HidDevice* device)
{
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; });
    if (it == devices_.end()) return nullptr;
    std::unique_ptr<HidDevice> owned = std::move(*it);
    devices_.erase(it);
    return owned;
}

bool HidDeviceController::isListed(const HidDevice* device) const
{
    return std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; });
}
