/*
 * Offers the system's HID bus as a card source, and makes watches that each run their own loop to
 * learn of device changes. The change callback only raises a flag, which wait() reports after one
 * turn of the loop.
 */
#include "session/system_card_source.h"

#include <utility>

#include "hid/system_hid_bus.h"
#include "support/loop_main_thread.h"

namespace {

class SystemWatch : public CardSource::Watch {
public:
    SystemWatch()
    {
        bus_.watchDeviceChanges(loop_, [this] { changed_ = true; });
    }
    bool wait(int timeoutMs) override
    {
        loop_.runOnce(timeoutMs);
        // Reading clears the flag, so several changes in one turn count as one.
        return std::exchange(changed_, false);
    }
    std::vector<HidDeviceInfo> listDevices() override { return bus_.listDevices(); }

private:
    SystemHidBus bus_;
    LoopMainThread loop_;
    bool changed_ = false;
};

class SystemSource : public CardSource {
public:
    HidBus& bus() override { return bus_; }
    std::unique_ptr<Watch> watch() override { return std::make_unique<SystemWatch>(); }

private:
    SystemHidBus bus_;
};

} // namespace

std::shared_ptr<CardSource> SystemCardSource()
{
    return std::make_shared<SystemSource>();
}
