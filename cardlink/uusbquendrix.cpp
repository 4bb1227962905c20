#include "cardlink/uusbquendrix.h"

thidctl* HidCtl = nullptr;
std::vector<c_ser*> CardList;

bool IsCard(const HidDevice& device)
{
    return IsCard(device.Attributes().VendorID, device.Attributes().ProductID);
}

thidctl::thidctl(HidBus& bus, MainThread& mainThread, CardPanel& panel)
    : HidDeviceController(bus, mainThread), panel_(panel)
{
}

void thidctl::HidCtlDeviceChange(void* /*Sender*/)
{
    if (panel_.FirstActivationPending()) return;

    // Every device met is checked out and stays so; only cards get a record.
    HidDevice* device = nullptr;
    while (CheckOut(device)) {
        if (!IsCard(*device)) continue;
        auto* card = new c_ser{};
        card->Device = device;
        card->CardNumber = static_cast<uint16_t>(CardNumberOf(device->DriverKey()));
        CardList.push_back(card);
        // The panel lists the card and sends its reset report before the
        // read thread can store any input report of it.
        panel_.AddCard(card);
        device->SetOnData(HidDataEvent::bind<&thidctl::HidCtlDeviceData>(this));
    }
}

void thidctl::HidCtlDeviceData(HidDevice* HidDev, uint8_t /*ReportID*/, const uint8_t* Data, uint16_t Size)
{
    if (!IsCard(*HidDev)) return;
    const int32_t number = CardNumberOf(HidDev->DriverKey());
    for (c_ser* card : CardList)
        if (SameCardNumber(number, card->CardNumber)) StoreInputReport(*card, Data, Size);
}

void thidctl::HidCtlOnDeviceUnplug(HidDevice* HidDev)
{
    if (IsCard(*HidDev)) {
        const int32_t number = CardNumberOf(HidDev->DriverKey());
        for (size_t i = CardList.size(); i-- > 0;) {
            if (!SameCardNumber(number, CardList[i]->CardNumber)) continue;
            c_ser* card = CardList[i];
            CardList.erase(CardList.begin() + static_cast<std::ptrdiff_t>(i));
            panel_.RemoveCard(card); // frees it
        }
    }
    // Records are gone before check in, so a report that runs while check in
    // waits for the read thread finds none. Every device is checked in,
    // whatever its vendor: a device that went and stayed checked out would
    // stay in the device list for good, and be found gone again, as a change,
    // at every later device change.
    CheckIn(HidDev);
}

bool thidctl::HidCtlEnumerate(HidDevice* /*HidDev*/, int /*Idx*/)
{
    return true;
}

TForm2::TForm2(HidBus& bus, MainThread& mainThread, CardPanel& panel)
    : bus_(bus), mainThread_(mainThread), panel_(panel)
{
    FormCreate(this);
}

void TForm2::FormCreate(void* /*Sender*/)
{
    HidCtl = new thidctl(bus_, mainThread_, panel_);
    HidCtl->SetOnDeviceChange(HidNotifyEvent::bind<&thidctl::HidCtlDeviceChange>(HidCtl));
    HidCtl->SetOnEnumerate(HidEnumerateEvent::bind<&thidctl::HidCtlEnumerate>(HidCtl));
    HidCtl->SetOnDeviceUnplug(HidUnplugEvent::bind<&thidctl::HidCtlOnDeviceUnplug>(HidCtl));
}

void ShutdownCardLink()
{
    if (HidCtl) HidCtl->Shutdown();
    for (c_ser* card : CardList) delete card;
    CardList.clear();
    delete HidCtl;
    HidCtl = nullptr;
}
