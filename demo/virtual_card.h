#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card/ids.h"
#include "card/report_descriptor.h"
#include "hid/simulated/simulated_bus.h"
#include "tools/vcard/card_behaviour.h"

// The product IDs a card may carry.
inline constexpr uint16_t kProductId18 = card::kProductIds[0];
inline constexpr uint16_t kProductId240 = card::kProductIds[1];

// The driver key of a virtual card: its last four characters spell the number.
std::string VirtualDriverKey(int number);

// A virtual card on the simulated bus, playing the demo pattern (the card's
// behaviour is the one vcard's cards have, tools/vcard/card_behaviour.h): it
// sends an input report every period from a thread of its own, answers each
// output report at once with an input report that shows the new digital
// outputs, and keeps the last output report it received.
//
// Output reports arrive on whichever thread writes them (the panel writes on
// the main thread); the feeding thread runs alongside. Both go through one
// lock, so input reports leave in the order of the outputs they reflect.
class VirtualCard {
public:
    static constexpr std::chrono::milliseconds kDefaultPeriod{50};

    // Plugs the card into the bus; feeding starts at once.
    VirtualCard(SimulatedBus& bus, int number, uint16_t productId,
                std::chrono::milliseconds period = kDefaultPeriod);
    // Stops the card; leaves it on the bus if it was not unplugged.
    ~VirtualCard();

    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Stops feeding and answering: once this returns the card sends nothing
    // more. Safe to call more than once.
    void Stop();
    // Stops the card, then takes it off the bus.
    void Unplug();

    int number() const { return number_; }
    uint16_t productId() const { return productId_; }
    bool pluggedIn() const;
    const std::shared_ptr<SimulatedDevice>& device() const { return device_; }

    // The last output report received and how many have come so far.
    std::optional<std::vector<uint8_t>> lastOutput() const;
    uint64_t outputCount() const;
    // The data bytes of the last input report sent and how many have gone.
    std::array<uint8_t, card::kInputDataBytes> lastInputs() const;
    uint64_t inputsSent() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
        CardBehaviour behaviour{card::Pattern::Demo};
        std::optional<std::vector<uint8_t>> lastOutput;
        std::array<uint8_t, card::kInputDataBytes> lastInputs{};
        uint64_t inputsSent = 0;
    };

    // With the state's lock held.
    static void SendInputsLocked(State& state, SimulatedDevice& device, const card::Inputs& inputs);
    static void OnOutput(State& state, SimulatedDevice& device, const std::vector<uint8_t>& report);
    void Feed();

    SimulatedBus& bus_;
    const int number_;
    const uint16_t productId_;
    const std::chrono::milliseconds period_;
    // Shared with the device's output listener, which may outlive this object
    // on a connection the device controller still holds.
    std::shared_ptr<State> state_;
    std::shared_ptr<SimulatedDevice> device_;
    bool unplugged_ = false;
    std::thread feeder_;
};

// The virtual cards plugged into one bus, in the order they were plugged.
// Used on the main thread only.
class VirtualCardRack {
public:
    explicit VirtualCardRack(SimulatedBus& bus) : bus_(bus) {}
    ~VirtualCardRack(); // stops every card still plugged

    VirtualCard& Plug(int number, uint16_t productId);
    // Unplugs the card and forgets it; the reference dies.
    void Unplug(VirtualCard& card);
    // Program exit: every card stops sending; they stay on the bus.
    void StopAll();

    VirtualCard* Find(int number) const;
    const std::vector<std::unique_ptr<VirtualCard>>& Cards() const { return cards_; }

private:
    SimulatedBus& bus_;
    std::vector<std::unique_ptr<VirtualCard>> cards_;
};
