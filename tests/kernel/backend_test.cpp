// Runs in the guest (as root, uhid loaded, no udev daemon): the Linux HID
// backend on real hidraw nodes. Cards are virtual cards (tools/vcard); the
// device of vendor 0 that is not a card is made in-process through uhid with
// a descriptor of other report lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "cardlink/uusbquendrix.h"
#include "hid/hid_device_controller.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/linux_hid_bus.h"
#include "support/loop_main_thread.h"
#include "tests/helpers/recording_panel.h"
#include "uhid_device.h"
#include "vcard_process.h"

using namespace std::chrono_literals;

namespace {

// Byte 0 is the report ID, which is 0. The five 0xFF bytes hold the four ser values at zero: each
// 10-bit value goes out as 1023 minus itself, so 0 becomes 0x3FF and sets all 40 bits. The other
// 11 bytes are plain zeros.
const std::vector<uint8_t> kResetReport = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Gives -1 when hidrawNumber finds no number, so callers must check for that before using the
// result as a card number.
int minorOf(const std::string& node)
{
    const auto number = hidrawNumber(node);
    return number ? static_cast<int>(*number) : -1;
}

// The result points into the caller's list, so it is valid only while that list exists and is not
// changed. It is null when no entry has the path.
const HidDeviceInfo* findByPath(const std::vector<HidDeviceInfo>& list, const std::string& path)
{
    for (const auto& info : list)
        if (info.path == path) return &info;
    return nullptr;
}

// Matches through the driver key, because the card number derived from it equals the number of the
// hidraw node.
HidDevice* findByCardNumber(HidDeviceController& controller, int number)
{
    for (HidDevice* device : controller.Devices())
        if (CardNumberOf(device->DriverKey()) == number) return device;
    return nullptr;
}

// Searches the global CardList, so it finds a card only after a scan has made its record; null
// otherwise.
c_ser* recordOf(int cardNumber)
{
    for (c_ser* card : CardList)
        if (card->CardNumber == cardNumber) return card;
    return nullptr;
}

} // namespace

// All three nodes must exist before listDevices runs, since the list is taken once and not
// repeated.
TEST(Backend, ListsCardsAndOtherDeviceOfVendorZeroWithTheirReportLengths)
{
    VcardProcess card12({"--product", "0x12", "--pattern", "none"});
    VcardProcess cardF0({"--product", "0xF0", "--pattern", "none"});
    UhidDevice other(OtherDeviceConfig());
    const std::string node12 = card12.waitNode(10s);
    const std::string nodeF0 = cardF0.waitNode(10s);
    const std::string nodeOther = other.waitHidrawNode(10s);
    ASSERT_FALSE(node12.empty());
    ASSERT_FALSE(nodeF0.empty());
    ASSERT_FALSE(nodeOther.empty());

    LinuxHidBus bus;
    const auto list = bus.listDevices();

    const HidDeviceInfo* a = findByPath(list, node12);
    const HidDeviceInfo* b = findByPath(list, nodeF0);
    const HidDeviceInfo* c = findByPath(list, nodeOther);
    // Stops here if one is missing, because the checks below dereference all three pointers.
    ASSERT_TRUE(a && b && c) << "listed " << list.size() << " devices";

    EXPECT_EQ(a->vendorId, 0);
    EXPECT_EQ(a->productId, 0x12);
    EXPECT_EQ(b->vendorId, 0);
    EXPECT_EQ(b->productId, 0xF0);
    EXPECT_EQ(c->vendorId, 0);
    EXPECT_EQ(c->productId, 0x34);

    // The lengths include the report ID byte: a card's 10 input bytes give 11, and its 16 output
    // bytes give 17.
    EXPECT_EQ(a->inputReportByteLength, 11);
    EXPECT_EQ(a->outputReportByteLength, 17);
    EXPECT_EQ(b->inputReportByteLength, 11);
    EXPECT_EQ(b->outputReportByteLength, 17);
    EXPECT_EQ(c->inputReportByteLength, 5);
    EXPECT_EQ(c->outputReportByteLength, 3);

    // The card number that the driver key stands for is the node's number.
    EXPECT_EQ(CardNumberOf(a->driverKey), minorOf(node12)) << a->driverKey;
    EXPECT_EQ(CardNumberOf(b->driverKey), minorOf(nodeF0)) << b->driverKey;

    // The set drops duplicates, so a size of 3 means three different IDs. One empty ID would still
    // leave three, hence the separate check for it.
    const std::set<std::string> ids{a->nodeId, b->nodeId, c->nodeId};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(ids.count(""));

    // Listing does not open anything.
    EXPECT_EQ(other.timesOpened(), 0);
    EXPECT_FALSE(card12.sawLine("vcard: opened"));
}

// Follows one card through its whole life on a bare controller, without TForm2: found, checked
// out, read, written, unplugged.
TEST(Backend, ControllerReadsInputReportAndWritesOutputReportByteForByte)
{
    VcardProcess card({"--pattern", "none"});
    const std::string node = card.waitNode(10s);
    ASSERT_FALSE(node.empty());

    // The controller is built on the loop and the bus, so it is declared last and destroyed first.
    LoopMainThread mainThread;
    LinuxHidBus bus;
    HidDeviceController controller(bus, mainThread);
    int tag = 0;
    controller.SetOnDeviceChange(HidNotifyEvent::fromFunction([](void*) {}, &tag));

    HidDevice* device = findByCardNumber(controller, minorOf(node));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Attributes().VendorID, 0);
    // No --product was passed, so this is the product ID vcard uses by default.
    EXPECT_EQ(device->Attributes().ProductID, 0x12);
    EXPECT_EQ(device->Caps().InputReportByteLength, 11);
    EXPECT_EQ(device->Caps().OutputReportByteLength, 17);

    HidDevice* out = nullptr;
    // CheckOut may hand over other devices first, so it is repeated until the wanted one comes or
    // nothing is left. Devices passed over stay checked out.
    while (controller.CheckOut(out) && out != device) {}
    ASSERT_EQ(out, device);

    struct Report {
        uint8_t id;
        std::vector<uint8_t> data;
    };
    std::vector<Report> reports;
    // The bytes are copied into the vector within the call, so the test does not depend on how
    // long the data pointer stays valid.
    device->SetOnData(HidDataEvent::fromFunction(
        [&](HidDevice*, uint8_t id, const uint8_t* data, uint16_t size) {
            reports.push_back({id, std::vector<uint8_t>(data, data + size)});
        },
        &reports));
    ASSERT_TRUE(device->HasReadThread());
    // A report sent before the card is open would be lost, so the send below has to wait for this
    // line.
    ASSERT_TRUE(card.waitLine("vcard: opened", 5s));

    card.send("10 20 30 40 50 60 70 80 A5 06");
    ASSERT_TRUE(mainThread.runUntil([&] { return !reports.empty(); }, 5s)) << "no input report handed over";
    EXPECT_EQ(reports[0].id, 0);
    // The ID arrives as its own argument, so the data is 10 bytes although the input report length
    // is 11.
    EXPECT_EQ(reports[0].data, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0xA5, 0x06}));

    std::vector<uint8_t> report(17);
    // Byte 0 stays 0 as the report ID. The rest fall from 0xEA at index 1 to 0x81 at index 16, all
    // different, so a shifted or swapped byte would show.
    for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(0xF1 - 7 * i);
    size_t written = 0;
    ASSERT_TRUE(device->WriteReport(report.data(), report.size(), written));
    EXPECT_EQ(written, 17u);
    ASSERT_TRUE(card.waitOutputs(1, 5s));
    EXPECT_EQ(card.outputs().at(0), report) << ToHex(card.outputs().at(0));

    // Unplugged: the unplug event comes, the device is checked in and gone.
    std::vector<HidDevice*> unplugged;
    controller.SetOnDeviceUnplug(HidUnplugEvent::fromFunction(
        [&](HidDevice* d) {
            unplugged.push_back(d);
            controller.CheckIn(d);
        },
        &unplugged));
    EXPECT_EQ(card.quit(), 0);
    ASSERT_TRUE(mainThread.runUntil([&] { return !unplugged.empty(); }, 5s)) << "no unplug event";
    // Only the pointer value is compared; the device has left the controller's list by now and
    // must not be dereferenced.
    EXPECT_EQ(unplugged[0], device);
    EXPECT_TRUE(controller.Devices().empty());
}

// CardList is global, so it is emptied before each test. A TForm2 made in a test body is destroyed
// before TearDown runs, while the loop, bus and panel outlive both.
class BackendCardLink : public ::testing::Test {
protected:
    void SetUp() override { CardList.clear(); }
    void TearDown() override { ShutdownCardLink(); }

    LoopMainThread mainThread;
    LinuxHidBus bus;
    RecordingPanel panel;
};

TEST_F(BackendCardLink, CardsGetRecordsAndResetReportsWhileOtherDeviceIsLeftAlone)
{
    VcardProcess cardA({"--product", "0x12", "--pattern", "none"});
    VcardProcess cardB({"--product", "0xF0", "--pattern", "none"});
    UhidDevice other(OtherDeviceConfig());
    const int a = minorOf(cardA.waitNode(10s));
    const int b = minorOf(cardB.waitNode(10s));
    ASSERT_FALSE(other.waitHidrawNode(10s).empty());
    // A node that never appeared shows up here as -1 from minorOf.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);

    TForm2 form2(bus, mainThread, panel);
    // Before the first activation nothing is taken up and nothing is sent.
    mainThread.runFor(200ms);
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(cardA.outputs().size(), 0u);
    EXPECT_EQ(cardB.outputs().size(), 0u);

    panel.firstActivation = false;
    // Calls the scan directly; the records are expected as soon as it returns, without running the
    // loop.
    HidCtl->HidCtlDeviceChange(nullptr);

    ASSERT_EQ(CardList.size(), 2u);
    // Compared as sets because the order of the records is not fixed.
    EXPECT_EQ(std::set<int>({CardList[0]->CardNumber, CardList[1]->CardNumber}), std::set<int>({a, b}));
    ASSERT_TRUE(cardA.waitOutputs(1, 5s));
    ASSERT_TRUE(cardB.waitOutputs(1, 5s));

    // The other device: checked out by the scan, but never opened, read or
    // written.
    const auto devices = HidCtl->Devices();
    ASSERT_EQ(devices.size(), 3u);
    for (HidDevice* device : devices) {
        EXPECT_TRUE(device->IsCheckedOut());
        EXPECT_EQ(device->HasReadThread(), IsCard(*device));
    }

    c_ser* recordA = recordOf(a);
    c_ser* recordB = recordOf(b);
    ASSERT_TRUE(recordA && recordB);
    cardA.send("10 20 30 40 50 60 70 80 A5 06");
    // Inputs[9] is the last of the ten values and is zero until a report arrives, so 6 shows that
    // this one was stored.
    ASSERT_TRUE(mainThread.runUntil([&] { return recordA->Inputs[9] == 6; }, 5s)) << "input report not stored";
    EXPECT_EQ(recordA->Inputs, (std::array<int32_t, 10>{16, 32, 48, 64, 80, 96, 112, 128, 165, 6}));
    // The low two bits of the last byte sit above the byte before it: (6 & 3) * 256 + 165 = 677.
    EXPECT_EQ(DigitalInputNumber(*recordA), 677);
    EXPECT_EQ(recordB->Inputs, (std::array<int32_t, 10>{}));

    // Inverted, the four values 0, 1023, 512 and 1 become 0x3FF, 0x000, 0x1FF and 0x3FE. Storing
    // them sends nothing; only SendOutputImage does.
    StoreSerValue(*recordA, 1, 0);
    StoreSerValue(*recordA, 2, 1023);
    StoreSerValue(*recordA, 3, 512);
    StoreSerValue(*recordA, 4, 1);
    recordA->OutputImage[5] = 1;
    recordA->OutputImage[6] = 2;
    recordA->OutputImage[7] = 3;
    recordA->OutputImage[8] = 0xFE;
    recordA->OutputImage[9] = 0x81;
    SendOutputImage(*recordA);
    ASSERT_TRUE(cardA.waitOutputs(2, 5s));

    // Give any stray report time to arrive before counting.
    mainThread.runFor(300ms);
    const auto outA = cardA.outputs();
    const auto outB = cardB.outputs();
    ASSERT_EQ(outA.size(), 2u);
    EXPECT_EQ(outA[0], kResetReport) << ToHex(outA[0]);
    // Bytes 1 to 4 are the low eight bits of ser1 to ser4. Byte 5 collects the top two bits, ser1
    // highest: 11 00 01 11 is 0xC7. OutputImage[5] to [9] follow one place later, at bytes 6 to
    // 10.
    EXPECT_EQ(outA[1], (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0xFF, 0xFE, 0xC7, 0x01, 0x02, 0x03, 0xFE, 0x81, 0, 0,
                                             0, 0, 0, 0}))
        << ToHex(outA[1]);
    // Still only the reset, so nothing written for card A reached card B.
    ASSERT_EQ(outB.size(), 1u);
    EXPECT_EQ(outB[0], kResetReport) << ToHex(outB[0]);
    EXPECT_EQ(other.timesOpened(), 0);
    EXPECT_EQ(other.outputCount(), 0u);

    // Card A unplugged: its record goes, card B's stays; the other device
    // unplugged: checked in and gone from the device list.
    EXPECT_EQ(cardA.quit(), 0);
    ASSERT_TRUE(mainThread.runUntil([&] { return !panel.removed.empty(); }, 5s));
    EXPECT_EQ(panel.removed, std::vector<int>({a}));
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_EQ(CardList[0]->CardNumber, b);

    other.destroy();
    // Card A has already left the list of three, so one device remains once this one goes.
    ASSERT_TRUE(mainThread.runUntil([&] { return HidCtl->Devices().size() == 1; }, 5s));
    EXPECT_TRUE(IsCard(*HidCtl->Devices()[0]));
}
