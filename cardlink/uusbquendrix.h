#pragma once

#include <cstdint>
#include <vector>

#include "cardlink/c_ser.h"
#include "cardlink/card_identity.h"
#include "cardlink/card_panel.h"
#include "hid/hid_device_controller.h"

// A device is a card when its vendor ID is 0 and its product ID is 18 or 240
// (the identity functions are in card_identity.h).
bool IsCard(const HidDevice& device);

// The device controller with the program's four handlers.
class thidctl : public HidDeviceController {
public:
    thidctl(HidBus& bus, MainThread& mainThread, CardPanel& panel);

    void HidCtlDeviceChange(void* Sender);
    void HidCtlDeviceData(HidDevice* HidDev, uint8_t ReportID, const uint8_t* Data, uint16_t Size);
    void HidCtlOnDeviceUnplug(HidDevice* HidDev);
    bool HidCtlEnumerate(HidDevice* HidDev, int Idx);

private:
    CardPanel& panel_;
};

// The hidden second window: its only duty is to set the device controller up.
class TForm2 {
public:
    TForm2(HidBus& bus, MainThread& mainThread, CardPanel& panel);

    // Creates the controller and binds its events; called by the constructor.
    void FormCreate(void* Sender);

private:
    HidBus& bus_;
    MainThread& mainThread_;
    CardPanel& panel_;
};

// The one device controller, created by TForm2::FormCreate.
extern thidctl* HidCtl;
// The card records of the attached cards, in the order found. Created empty
// by the main window's FormCreate.
extern std::vector<c_ser*> CardList;

// Program exit: stops the read threads without running any more reports,
// frees the records still listed and the controller. Sends nothing.
void ShutdownCardLink();
