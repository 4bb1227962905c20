// A long random run of hot-plug and operator actions on the simulated bus,
// with cards streaming input all along. After every step the card list, the
// selector and the current card must agree, the controller must list exactly
// the devices attached (cards or not), and no card may be sent a report it
// should not get.

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <random>

#include "tests/gui/gui_support.h"

namespace {

struct Attached {
    std::shared_ptr<SimulatedDevice> device;
    bool card;
    int number; // for cards
};

std::vector<uint8_t> streamedReport(std::mt19937& random)
{
    std::vector<uint8_t> report(11);
    for (auto& b : report) b = static_cast<uint8_t>(random());
    return report;
}

class HotPlugStorm : public ::testing::Test {
protected:
    // The records the card link should hold, in order: one per card taken
    // up; unplugging any card drops every record of its number.
    std::vector<std::pair<int, SimulatedDevice*>> model;
    std::vector<Attached> attached;
    std::map<SimulatedDevice*, uint64_t> writesAtUnplug;
    std::vector<std::shared_ptr<SimulatedDevice>> gone;

    static std::vector<int> listedNumbers()
    {
        std::vector<int> numbers;
        for (const c_ser* card : CardList) numbers.push_back(card->CardNumber);
        return numbers;
    }
    std::vector<int> modelNumbers() const
    {
        std::vector<int> numbers;
        for (const auto& [number, device] : model) numbers.push_back(number);
        return numbers;
    }

    // The controller's device list holds exactly the devices attached, in
    // the order they came, each plugged in and checked out: a device that
    // went, card or not, has left it.
    bool deviceListMatchesAttached() const
    {
        const std::vector<HidDevice*> devices = HidCtl->Devices();
        if (devices.size() != attached.size()) return false;
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]->NodeId() != attached[i].device->nodeId()) return false;
            if (!devices[i]->IsPluggedIn() || !devices[i]->IsCheckedOut()) return false;
        }
        return true;
    }

    void checkInvariants(Rig& rig, int step)
    {
        SCOPED_TRACE(testing::Message() << "step " << step);
        ASSERT_EQ(listedNumbers(), modelNumbers());
        ASSERT_TRUE(deviceListMatchesAttached()) << HidCtl->Devices().size() << " devices listed, "
                                                 << attached.size() << " attached";
        // Each record is on a device that is attached, checked out, and has
        // the record's number.
        for (size_t i = 0; i < CardList.size(); ++i) {
            ASSERT_NE(CardList[i]->Device, nullptr);
            EXPECT_TRUE(CardList[i]->Device->IsPluggedIn());
            EXPECT_TRUE(CardList[i]->Device->IsCheckedOut());
        }
        QStringList numbers;
        for (int n : listedNumbers()) numbers << QString::number(n);
        ASSERT_EQ(rig.Entries(), numbers);
        const auto it = std::find(CardList.begin(), CardList.end(), CurrentCard);
        if (CurrentCard) {
            ASSERT_NE(it, CardList.end()) << "current card is not a listed record";
            EXPECT_EQ(rig.form().ComboBox2->currentIndex(), it - CardList.begin());
        } else {
            EXPECT_EQ(rig.form().ComboBox2->currentIndex(), -1);
        }
        for (const auto& [device, writes] : writesAtUnplug)
            EXPECT_EQ(device->writeAttempts(), writes) << "a report went to an unplugged card";
    }

    // Write attempts of every attached device, to see who was sent what.
    std::map<SimulatedDevice*, uint64_t> writes() const
    {
        std::map<SimulatedDevice*, uint64_t> counts;
        for (const auto& a : attached) counts[a.device.get()] = a.device->writeAttempts();
        return counts;
    }
};

TEST_F(HotPlugStorm, ThousandRandomSteps)
{
    std::mt19937 random(20261215);
    Rig rig;
    rig.Start();
    TForm1& form = rig.form();

    const auto settle = [&](int step) {
        const bool settled =
            WaitFor([&] { return listedNumbers() == modelNumbers() && deviceListMatchesAttached(); }, 5000);
        ASSERT_TRUE(settled) << "step " << step << ": card list or device list did not settle";
    };

    int plugs = 0, unplugs = 0, duplicatePlugs = 0, maxAttached = 0;
    for (int step = 0; step < 1000; ++step) {
        const int action = static_cast<int>(random() % 10);
        const auto before = writes();
        SimulatedDevice* newCard = nullptr;

        if ((action <= 2 && attached.size() < 8) || attached.empty()) {
            // Plug: mostly cards, numbers from a small pool so that some repeat.
            const bool card = random() % 5 != 0;
            SimulatedDeviceConfig config;
            int number = 0;
            if (card) {
                number = static_cast<int>(random() % 6) + 1;
                config = CardConfig(number);
                config.productId = random() % 2 ? 0x12 : 0xF0;
            } else {
                config.vendorId = random() % 2 ? 0 : 0x1234;
                config.productId = 0x55;
            }
            auto device = rig.bus.plug(config);
            if (random() % 2) {
                auto seed = static_cast<unsigned>(random());
                device->setStreaming([seed]() mutable {
                    std::mt19937 r(seed++);
                    return streamedReport(r);
                });
            }
            if (card && std::any_of(attached.begin(), attached.end(), [&](auto& a) { return a.card && a.number == number; }))
                ++duplicatePlugs;
            attached.push_back({device, card, number});
            ++plugs;
            maxAttached = std::max(maxAttached, static_cast<int>(attached.size()));
            if (card) {
                model.emplace_back(number, device.get());
                newCard = device.get();
            }
        } else if (action <= 4) {
            // Unplug one device.
            const size_t i = random() % attached.size();
            Attached a = attached[i];
            attached.erase(attached.begin() + static_cast<std::ptrdiff_t>(i));
            rig.bus.unplug(a.device);
            ++unplugs;
            // Every record of its number goes, whichever card it was on.
            if (a.card) std::erase_if(model, [&](auto& m) { return m.first == a.number; });
            gone.push_back(a.device);
        } else if (action == 5 && form.ComboBox2->count() > 0) {
            PickEntry(form, static_cast<int>(random() % static_cast<unsigned>(form.ComboBox2->count())));
        } else if (action == 6) {
            Click(form.Button10);
        } else if (action == 7) {
            form.TrackBar1->setFocus();
            const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Left, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End,
                                    Qt::Key_Home};
            QTest::keyClick(form.TrackBar1, keys[random() % 6]);
        } else if (action == 8) {
            QLineEdit* boxes[] = {form.Edit10, form.Edit11, form.Edit12, form.Edit13, form.Edit14, form.Edit27};
            const QString texts[] = {"", "5", "1023", "1024", "$1F", "abc", " 7", "255", "-1"};
            TypeInto(boxes[random() % 6], texts[random() % 9]);
            TRadioButton* radios[] = {form.RadioButton1, form.RadioButton2, form.RadioButton3, form.RadioButton4};
            Click(radios[random() % 4]);
        } else {
            QCheckBox* boxes[] = {form.CheckBox1, form.CheckBox2, form.CheckBox3, form.CheckBox8};
            Click(boxes[random() % 4]);
        }

        settle(step);
        if (HasFatalFailure()) return;
        // A card found gone gets nothing more from now on.
        for (auto& device : gone)
            if (!writesAtUnplug.count(device.get())) writesAtUnplug[device.get()] = device->writeAttempts();

        // Only the current card is written to, apart from a new card's reset
        // report (and the slider report that showing it may send first).
        for (const auto& [device, count] : writes()) {
            const uint64_t was = before.count(device) ? before.at(device) : 0;
            if (count == was) continue;
            if (device == newCard) {
                EXPECT_LE(count - was, 2u) << "step " << step;
                continue;
            }
            const bool isCurrent = CurrentCard && CurrentCard->Device->NodeId() == device->nodeId();
            EXPECT_TRUE(isCurrent) << "step " << step << ": report to a card that is not current";
        }
        checkInvariants(rig, step);
        if (HasFatalFailure()) return;
    }

    // The run did reach the cases it is meant for.
    uint64_t operatorReports = 0;
    for (const auto& a : attached) operatorReports += a.device->outputReportCount();
    for (const auto& d : gone) operatorReports += d->outputReportCount();
    EXPECT_GT(plugs, 100);
    EXPECT_GT(unplugs, 100);
    EXPECT_GT(duplicatePlugs, 10);
    EXPECT_EQ(maxAttached, 8);
    EXPECT_GT(operatorReports, static_cast<uint64_t>(plugs)); // more than the reset reports
    std::printf("steps 1000: %d plugs (%d with a card number already attached), %d unplugs, %llu reports\n", plugs,
                duplicatePlugs, unplugs, static_cast<unsigned long long>(operatorReports));
}

// A keyboard unplugged and plugged in again 500 times beside a card. Each
// keyboard is a new device that the scan checks out; each must leave the
// device list when it goes, so that nothing piles up and a later change that
// finds nothing new raises no device-change event.
TEST(HotPlugStormKeyboard, FiveHundredReplugsLeaveNoDeadDevices)
{
    Rig rig;
    auto card = rig.Plug(3);
    rig.Start();
    ASSERT_EQ(CardList.size(), 1u);

    SimulatedDeviceConfig keyboard;
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    keyboard.inputReportByteLength = 9;
    keyboard.outputReportByteLength = 2;
    const auto listed = [](const std::shared_ptr<SimulatedDevice>& device) {
        for (HidDevice* d : HidCtl->Devices())
            if (d->NodeId() == device->nodeId()) return d;
        return static_cast<HidDevice*>(nullptr);
    };
    for (int i = 0; i < 500; ++i) {
        auto plugged = rig.bus.plug(keyboard);
        ASSERT_TRUE(WaitFor([&] { return listed(plugged) && listed(plugged)->IsCheckedOut(); }))
            << "re-plug " << i << ": the keyboard was not taken up";
        rig.bus.unplug(plugged);
        ASSERT_TRUE(WaitFor([&] { return !listed(plugged); }))
            << "re-plug " << i << ": the keyboard stayed in the device list after it went";
        EXPECT_EQ(rig.bus.openCount(plugged), 0);
    }

    // Only the card is left, untouched by the churn beside it.
    const std::vector<HidDevice*> devices = HidCtl->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->NodeId(), card->nodeId());
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_EQ(CurrentCard, CardList[0]);
    EXPECT_EQ(rig.Entries(), QStringList{"3"});
    EXPECT_EQ(card->outputReportCount(), 1u); // its reset report
    rig.SendInputs(card, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1});

    // A change that finds nothing new and nothing gone raises nothing. The
    // event is watched through a binding of its own, so the scan is off from
    // here on; rebinding runs one change, DeviceChange another.
    int changes = 0;
    struct Counter {
        int* changes;
        void changed(void*) { ++*changes; }
    } counter{&changes};
    HidCtl->SetOnDeviceChange(HidNotifyEvent::bind<&Counter::changed>(&counter));
    HidCtl->DeviceChange();
    EXPECT_EQ(changes, 0);
    // A keyboard that arrives is a change again.
    rig.bus.plugQuietly(keyboard);
    HidCtl->DeviceChange();
    EXPECT_EQ(changes, 1);
}

} // namespace
