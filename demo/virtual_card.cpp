/*
 * Runs each card as a feeder thread plus a listener called from the device's write, both working
 * on one mutex-guarded state. The feeder sends a report, then sleeps until the next period or a
 * stop; the listener keeps the output report and may answer it under the same lock. Stopping sets
 * the flag, wakes and joins the feeder, then clears the listener, and unplugging does all this
 * before the device leaves the bus.
 */
#include "demo/virtual_card.h"

#include <algorithm>

#include "card/inputs.h"

std::string VirtualDriverKey(int number)
{
    std::string digits = std::to_string(std::clamp(number, 0, 9999));
    // Pads to four digits, so 7 becomes 0007; the clamp keeps the length at 4 or less, so the
    // unsigned subtraction cannot wrap.
    digits.insert(0, 4 - digits.size(), '0');
    return "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\" + digits;
}

VirtualCard::VirtualCard(SimulatedBus& bus, int number, uint16_t productId, std::chrono::milliseconds period)
    : bus_(bus), number_(number), productId_(productId), period_(period), state_(std::make_shared<State>())
{
    SimulatedDeviceConfig config;
    config.vendorId = 0;
    config.productId = productId;
    config.driverKey = VirtualDriverKey(number);
    // Listen before anybody can know of the device, then tell of it.
    device_ = bus_.plugQuietly(config);
    device_->setOnOutput([state = state_, device = device_.get()](const std::vector<uint8_t>& report) {
        // The device calls this from its own write, so it is alive here.
        OnOutput(*state, *device, report);
    });
    // Feed() uses device_, so the thread may start only once that is set.
    feeder_ = std::thread([this] { Feed(); });
    bus_.notifyChange();
}

VirtualCard::~VirtualCard()
{
    Stop();
}

void VirtualCard::Stop()
{
    {
        // Changing the flag under the lock keeps the feeder from missing the wake between testing
        // it and falling asleep.
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->wake.notify_all();
    // The lock must be free here, because the feeder needs it to leave its wait. On a second call
    // there is nothing left to join.
    if (feeder_.joinable()) feeder_.join();
    // A write that is running now may still call the listener; it finds the
    // card stopped and sends nothing.
    device_->setOnOutput({});
}

void VirtualCard::Unplug()
{
    Stop();
    if (unplugged_) return;
    unplugged_ = true;
    bus_.unplug(device_);
}

bool VirtualCard::pluggedIn() const
{
    return !unplugged_ && device_->pluggedIn();
}

std::optional<std::vector<uint8_t>> VirtualCard::lastOutput() const
{
    std::lock_guard lock(state_->mutex);
    return state_->lastOutput;
}

uint64_t VirtualCard::outputCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->behaviour.outputsReceived();
}

std::array<uint8_t, card::kInputDataBytes> VirtualCard::lastInputs() const
{
    std::lock_guard lock(state_->mutex);
    return state_->lastInputs;
}

uint64_t VirtualCard::inputsSent() const
{
    std::lock_guard lock(state_->mutex);
    return state_->inputsSent;
}

void VirtualCard::SendInputsLocked(State& state, SimulatedDevice& device, const card::Inputs& inputs)
{
    state.lastInputs = card::encodeInputReport(inputs);
    std::vector<uint8_t> report(1 + state.lastInputs.size(), 0); // report ID 0, then the data bytes
    std::copy(state.lastInputs.begin(), state.lastInputs.end(), report.begin() + 1);
    device.sendInput(std::move(report));
    ++state.inputsSent;
}

void VirtualCard::OnOutput(State& state, SimulatedDevice& device, const std::vector<uint8_t>& report)
{
    std::lock_guard lock(state.mutex);
    // After a stop the report is dropped whole: neither kept as the last output nor passed to the
    // behaviour.
    if (state.stopped) return;
    state.lastOutput = report;
    // The answer goes at once, so the new outputs show before the next tick.
    if (const auto answer = state.behaviour.takeOutput(report)) SendInputsLocked(state, device, *answer);
}

void VirtualCard::Feed()
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    auto due = std::chrono::steady_clock::now();
    while (!state.stopped) {
        SendInputsLocked(state, *device_, state.behaviour.nextInputs());
        due += period_;
        // Keep the pace without catching up on reports missed while asleep.
        const auto now = std::chrono::steady_clock::now();
        // With a 50 ms period, waking 120 ms late leaves due 70 ms behind; moved to now, it lets
        // one report follow at once and restarts the pace from there.
        if (due < now) due = now;
        // The wait releases the lock, which is what lets output reports in between ticks.
        state.wake.wait_until(lock, due, [&] { return state.stopped; });
    }
}

VirtualCardRack::~VirtualCardRack()
{
    StopAll();
}

VirtualCard& VirtualCardRack::Plug(int number, uint16_t productId)
{
    cards_.push_back(std::make_unique<VirtualCard>(bus_, number, productId));
    return *cards_.back();
}

void VirtualCardRack::Unplug(VirtualCard& card)
{
    const auto it = std::find_if(cards_.begin(), cards_.end(), [&](const auto& c) { return c.get() == &card; });
    if (it == cards_.end()) return;
    (*it)->Unplug();
    cards_.erase(it);
}

void VirtualCardRack::StopAll()
{
    for (auto& card : cards_) card->Stop();
}

VirtualCard* VirtualCardRack::Find(int number) const
{
    // If two cards share a number, the one plugged first is found.
    for (const auto& card : cards_)
        if (card->number() == number) return card.get();
    return nullptr;
}
