#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/helpers/recording_panel.h"
#include "support/loop_main_thread.h"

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

    LoopMainThread mainThread;
    SimulatedBus bus;
    RecordingPanel panel;
    std::unique_ptr<TForm2> form2;
};
