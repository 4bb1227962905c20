#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/support/queued_main_thread.h"

// Stands in for the main window: holds the first-activation flag, and
// reduces AddCard and RemoveCard to their effect on the current card, the
// card's outputs and the record. Logs what it was told.
class RecordingPanel : public CardPanel {
public:
    bool firstActivation = true;
    c_ser* current = nullptr;
    std::vector<std::string> log;

    bool FirstActivationPending() const override { return firstActivation; }

    void AddCard(c_ser* card) override
    {
        log.push_back("add " + std::to_string(card->CardNumber));
        if (!current) current = card;
        // The card's inputs must still be untouched here.
        inputsWereZeroAtAdd.push_back(card->Inputs == std::array<int32_t, 10>{});
        ResetOutputsAndSend(*card);
    }

    void RemoveCard(c_ser* card) override
    {
        log.push_back("remove " + std::to_string(card->CardNumber));
        if (current && current->CardNumber == card->CardNumber) current = nullptr;
        removedInputs.push_back(card->Inputs);
        delete card;
    }

    std::vector<bool> inputsWereZeroAtAdd;
    // The input slots of each record as it was handed over for removal.
    std::vector<std::array<int32_t, 10>> removedInputs;
};

inline SimulatedDeviceConfig cardConfig(const std::string& driverKey, uint16_t productId = 0x12)
{
    SimulatedDeviceConfig config;
    config.productId = productId;
    config.driverKey = driverKey;
    return config;
}

// The card link on a simulated bus, started the way the program starts it:
// the main window's FormCreate (flag set, empty card list), then TForm2.
class CardLinkTest : public ::testing::Test {
protected:
    void SetUp() override { CardList.clear(); }

    void TearDown() override { ShutdownCardLink(); }

    void startCardLink() { form2 = std::make_unique<TForm2>(bus, mainThread, panel); }

    // What the main window's first activation does.
    void firstActivation()
    {
        panel.firstActivation = false;
        HidCtl->HidCtlDeviceChange(nullptr);
    }

    // Input report (report ID first) from a card: waits for its read thread
    // to hand it over, then runs it on the main thread.
    void feed(const std::shared_ptr<SimulatedDevice>& device, std::vector<uint8_t> report)
    {
        device->sendInput(std::move(report));
        ASSERT_TRUE(mainThread.waitForTask(std::chrono::seconds(5))) << "no report handed over";
        mainThread.runPending();
    }

    QueuedMainThread mainThread;
    SimulatedBus bus;
    RecordingPanel panel;
    std::unique_ptr<TForm2> form2;
};
