// Runs in the guest with the udev daemon: the whole program on real hidraw
// nodes, offscreen. The tests build the program's own windows on the Linux
// backend and the Qt main loop in the order its main() does (main window,
// then the hidden window that sets up the device controller, then the event
// loop), drive the window as an operator would, and watch what the virtual
// cards (tools/vcard) receive. One test starts the program binary itself.
//
// The same tests run twice: on uhid cards, and on USB gadget cards (vcard
// --usb on dummy_hcd, under usb-guest-setup, which sets VCARD_USB=1), where
// usbhid serves the card and output reports cross the interrupt OUT
// endpoint. A few tests only make sense on one kind.
//
// Lines starting with "measured:" give the latencies that bench/README.md
// quotes.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/linux_hid_bus.h"
#include "panel/uquendrix_test.h"
#include "held_writes.h"
#include "uhid_device.h"
#include "vcard_process.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<uint8_t> kResetReport = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int minorOf(const std::string& node)
{
    const auto number = hidrawNumber(node);
    return number ? static_cast<int>(*number) : -1;
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Runs the Qt event loop, blocking until events come, until done() holds.
// Checks done() after every batch of events, so the time at which it first
// holds is known to within one event.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QTimer wake; // the loop wakes at least this often to look at the clock
    wake.start(5);
    QEventLoop loop;
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool isLit(const TShape* lamp)
{
    return lamp->brushColor() == QColor(Qt::white);
}

bool isUnlit(const TShape* lamp)
{
    return lamp->brushColor() == QColor(Qt::red);
}

// Reports the kernel's hidraw "add" uevents, with the time each was read.
class KernelAnnouncements {
public:
    KernelAnnouncements()
    {
        udev_ = udev_new();
        monitor_ = udev_monitor_new_from_netlink(udev_, "kernel");
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
        udev_monitor_enable_receiving(monitor_);
        if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }

    ~KernelAnnouncements()
    {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    // When the add of this node was announced, if it was.
    std::optional<Clock::time_point> addedAt(const std::string& devnode) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [node, at] : adds_)
            if (node == devnode) return at;
        return std::nullopt;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        adds_.clear();
    }

private:
    void run()
    {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device) continue;
            const auto at = Clock::now();
            const char* action = udev_device_get_action(device);
            const char* name = udev_device_get_sysname(device);
            if (action && name && std::string(action) == "add") {
                std::lock_guard lock(mutex_);
                adds_.emplace_back("/dev/" + std::string(name), at);
            }
            udev_device_unref(device);
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int stop_[2];
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> adds_;
};

} // namespace

// The program's windows, set up as its main() sets them up.
class Program : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(HidCtl, nullptr); }

    void TearDown() override { shutDown(); }

    // Start-up steps 2 and 3: the main window, then the hidden one.
    void start()
    {
        form1 = std::make_unique<TForm1>(mainThread);
        form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
    }

    // The event loop shows the main window, which becomes active.
    void showWindow()
    {
        form1->show();
        form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get(), 5000)) << "the window never became active";
    }

    // What main() does once the event loop has ended.
    void shutDown()
    {
        form2.reset();
        form1.reset();
        ShutdownCardLink();
    }

    // Starts the program with the cards given, shown and past its first
    // scan, with every card's reset report received.
    void startWith(std::vector<VcardProcess*> cards)
    {
        for (auto* card : cards) ASSERT_FALSE(card->waitNode(10s).empty());
        start();
        showWindow();
        ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == static_cast<int>(cards.size()); }, 10s))
            << "listed " << form1->ComboBox2->count() << " of " << cards.size() << " cards";
        for (auto* card : cards) ASSERT_TRUE(card->waitOutputs(1, 5s)) << "no reset report";
    }

    // Waits for a report to come (or not) and returns what the card got.
    std::vector<std::vector<uint8_t>> settledOutputs(VcardProcess& card, size_t expected)
    {
        card.waitOutputs(expected, 5s);
        QTest::qWait(300); // six ticks: time for a stray report to show up
        return card.outputs();
    }

    QtMainThread mainThread;
    LinuxHidBus bus;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

TEST_F(Program, StartedWithOneCardSendsItExactlyTheResetReport)
{
    VcardProcess card({"--pattern", "none"});
    const int number = minorOf(card.waitNode(10s));
    ASSERT_GE(number, 0);

    start();
    // Until the window is active nothing is taken up and nothing is sent.
    QTest::qWait(300);
    EXPECT_EQ(card.outputs().size(), 0u);
    EXPECT_EQ(form1->ComboBox2->count(), 0);
    EXPECT_TRUE(CardList.empty());

    showWindow();
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 1; }, 10s));
    EXPECT_EQ(form1->ComboBox2->currentIndex(), 0);
    EXPECT_EQ(form1->ComboBox2->currentText(), QString::number(number));
    EXPECT_EQ(form1->Edit10->text(), "0");
    EXPECT_EQ(form1->Edit6->text(), "0");
    EXPECT_TRUE(form1->RadioButton1->isChecked());
    EXPECT_EQ(form1->TrackBar1->value(), 0);

    const auto outputs = settledOutputs(card, 1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], kResetReport) << ToHex(outputs[0]);
}

TEST_F(Program, InputReportShowsOnTheNextTick)
{
    VcardProcess card({"--pattern", "none"});
    startWith({&card});
    ASSERT_EQ(CardList.size(), 1u);
    const c_ser* record = CardList[0];

    card.send("00 00 00 00 00 00 00 00 A5 06");
    ASSERT_TRUE(runUntil([&] { return record->Inputs[8] == 165 && record->Inputs[9] == 6; }, 5s))
        << "the input report did not reach the record";
    const auto stored = Clock::now();

    // Whatever the next tick writes into the box comes first after this.
    form1->Edit29->setText("tick?");
    ASSERT_TRUE(runUntil([&] { return form1->Edit29->text() != "tick?"; }, 5s)) << "no tick";
    const auto shown = Clock::now();
    EXPECT_EQ(form1->Edit29->text(), "677");
    EXPECT_TRUE(isLit(form1->Shape8));   // IN1
    EXPECT_TRUE(isUnlit(form1->Shape9)); // IN2
    EXPECT_TRUE(isLit(form1->Shape10));  // IN3
    EXPECT_TRUE(isUnlit(form1->Shape11));
    EXPECT_TRUE(isUnlit(form1->Shape12));
    EXPECT_TRUE(isLit(form1->Shape13)); // IN6
    EXPECT_TRUE(isUnlit(form1->Shape14));
    EXPECT_TRUE(isLit(form1->Shape15)); // IN8
    EXPECT_TRUE(isUnlit(form1->Shape16));
    EXPECT_TRUE(isLit(form1->Shape17)); // IN10
    EXPECT_EQ(form1->Edit6->text(), "0");
    std::printf("measured: slot stored to display %.1f ms\n", msBetween(stored, shown));
}

TEST_F(Program, SendAndSliderSendTheirReports)
{
    VcardProcess card({"--pattern", "none"});
    startWith({&card});

    auto type = [](QLineEdit* box, const char* text) {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    };
    type(form1->Edit10, "0");
    type(form1->Edit11, "1023");
    type(form1->Edit12, "512");
    type(form1->Edit13, "1");
    type(form1->Edit14, "10");
    type(form1->Edit15, "20");
    type(form1->Edit27, "256"); // out of range: sent as 0
    type(form1->Edit28, "$1F");
    form1->CheckBox1->click();
    form1->CheckBox8->click();
    ASSERT_TRUE(form1->CheckBox1->isChecked() && form1->CheckBox8->isChecked());
    QTest::qWait(100);
    ASSERT_EQ(card.outputs().size(), 1u) << "typing and ticking must send nothing";

    QTest::mouseClick(form1->Button10, Qt::LeftButton);
    ASSERT_TRUE(card.waitOutputs(2, 5s)) << "SEND sent nothing";
    const std::vector<uint8_t> afterSend = {0x00, 0xFF, 0x00, 0xFF, 0xFE, 0xC7, 0x0A, 0x14, 0x00,
                                            0x1F, 0x81, 0,    0,    0,    0,    0,    0};
    EXPECT_EQ(card.outputs()[1], afterSend) << ToHex(card.outputs()[1]);

    // A box ticked now changes nothing until the next SEND.
    form1->CheckBox2->click();

    // Ser-3's button: the slider moves to the box's 512 and sends once.
    form1->RadioButton3->click();
    ASSERT_TRUE(form1->RadioButton3->isChecked());
    EXPECT_EQ(form1->TrackBar1->value(), 512);
    ASSERT_TRUE(card.waitOutputs(3, 5s)) << "moving the slider by the radio button sent nothing";
    EXPECT_EQ(card.outputs()[2], afterSend) << ToHex(card.outputs()[2]);

    // One step of the slider from the keyboard: Ser-3 = 511.
    form1->TrackBar1->setFocus();
    QTest::keyClick(form1->TrackBar1, Qt::Key_Left);
    EXPECT_EQ(form1->TrackBar1->value(), 511);
    EXPECT_EQ(form1->Edit12->text(), "511");
    ASSERT_TRUE(card.waitOutputs(4, 5s)) << "the slider sent nothing";
    const std::vector<uint8_t> afterSlider = {0x00, 0xFF, 0x00, 0x00, 0xFE, 0xCB, 0x0A, 0x14, 0x00,
                                              0x1F, 0x81, 0,    0,    0,    0,    0,    0};
    EXPECT_EQ(card.outputs()[3], afterSlider) << ToHex(card.outputs()[3]);

    const auto outputs = settledOutputs(card, 4);
    EXPECT_EQ(outputs.size(), 4u);
}

TEST_F(Program, UnplugOfTheShownCardClearsTheSelection)
{
    VcardProcess cardA({"--pattern", "none"});
    VcardProcess cardB({"--pattern", "none"});
    startWith({&cardA, &cardB});
    ASSERT_NE(CurrentCard, nullptr);
    const int shown = CurrentCard->CardNumber;
    const int numberA = minorOf(cardA.waitNode(1s));
    const int numberB = minorOf(cardB.waitNode(1s));
    ASSERT_TRUE(shown == numberA || shown == numberB);
    VcardProcess& shownCard = shown == numberA ? cardA : cardB;
    VcardProcess& otherCard = shown == numberA ? cardB : cardA;
    const int other = shown == numberA ? numberB : numberA;
    EXPECT_EQ(form1->ComboBox2->currentText(), QString::number(shown));

    EXPECT_EQ(shownCard.quit(), 0);
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 1; }, 10s)) << "the entry stayed";
    EXPECT_EQ(form1->ComboBox2->itemText(0), QString::number(other));
    EXPECT_EQ(form1->ComboBox2->currentIndex(), -1);
    EXPECT_EQ(CurrentCard, nullptr);
    for (QLineEdit* box : {form1->Edit6, form1->Edit7, form1->Edit8, form1->Edit9, form1->Edit10, form1->Edit11,
                           form1->Edit12, form1->Edit13})
        EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_EQ(CardList[0]->CardNumber, other);
    EXPECT_EQ(settledOutputs(otherCard, 1).size(), 1u);
}

// The latencies of bench/README.md, over several rounds.
TEST_F(Program, Latencies)
{
    KernelAnnouncements announcements;
    start();
    showWindow();
    ASSERT_TRUE(runUntil([&] { return !FirstActivation; }, 5s));

    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("measured: %s: median %.1f ms, min %.1f ms, max %.1f ms (%zu samples)\n", what, v[v.size() / 2],
                    v.front(), v.back(), v.size());
    };

    std::vector<double> plug, input;
    if (UsbCards()) {
        // A gadget takes about a second to enumerate under TCG: fewer rounds.
        for (int round = 0; round < 3; ++round) {
            VcardProcess card({"--pattern", "none"});
            const std::string node = card.waitNode(20s);
            ASSERT_FALSE(node.empty());
            ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 1; }, 10s)) << "card not listed";
            const auto listed = Clock::now();
            const auto announced = announcements.addedAt(node);
            ASSERT_TRUE(announced.has_value()) << "no kernel uevent for " << node;
            plug.push_back(msBetween(*announced, listed));
            ASSERT_EQ(card.quit(), 0);
            ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 0; }, 10s)) << "card not dropped";
            announcements.clear();
        }
        report("kernel announcement of a new USB card to its selector entry", plug);
        return;
    }

    for (int round = 0; round < 5; ++round) {
        auto card = std::make_unique<UhidDevice>(CardConfig());
        const std::string node = card->waitHidrawNode(5s);
        ASSERT_FALSE(node.empty());
        ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 1; }, 10s)) << "card not listed";
        const auto listed = Clock::now();
        const auto announced = announcements.addedAt(node);
        ASSERT_TRUE(announced.has_value()) << "no kernel uevent for " << node;
        plug.push_back(msBetween(*announced, listed));

        ASSERT_EQ(CardList.size(), 1u);
        const c_ser* record = CardList[0];
        ASSERT_TRUE(card->waitOpened(5s));
        for (int i = 1; i <= 10; ++i) {
            const auto sent = Clock::now();
            ASSERT_TRUE(card->sendInput({static_cast<uint8_t>(round * 16 + i), 0, 0, 0, 0, 0, 0, 0, 0, 0}));
            ASSERT_TRUE(runUntil([&] { return record->Inputs[0] == round * 16 + i; }, 5s));
            input.push_back(msBetween(sent, Clock::now()));
        }

        card->destroy();
        ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 0; }, 10s)) << "card not dropped";
        announcements.clear();
    }
    report("kernel announcement of a new card to its selector entry", plug);
    report("input report written to uhid to its record's slots", input);
}

// The card leaves the bus and comes back (uhid: destroyed and made again;
// USB: its UDC unbound and bound again). The panel must see a new device: a
// new node identity, and exactly one reset report per plug.
TEST_F(Program, ReplugGivesANewNodeIdentityAndOneResetReportPerPlug)
{
    VcardProcess card({"--pattern", "none"});
    startWith({&card});
    ASSERT_EQ(CardList.size(), 1u);
    const std::string firstId = CardList[0]->Device->NodeId();
    const auto firstNode = card.waitLine("vcard: node ", 1s);
    ASSERT_TRUE(firstNode.has_value());
    const size_t linesBefore = card.lines().size();

    card.command("unplug");
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 0; }, 10s)) << "the unplug was not seen";
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(CurrentCard, nullptr);

    card.command("plug");
    const auto secondNode = card.waitLine("vcard: node ", 20s, linesBefore);
    ASSERT_TRUE(secondNode.has_value()) << "the card did not come back";
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 1; }, 10s)) << "the card was not taken up again";
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_NE(CardList[0]->Device->NodeId(), firstId);
    // "node /dev/hidrawN hid 0003:0000:0012.NNNN": the HID device is a new one.
    const auto hidName = [](const std::string& line) { return line.substr(line.rfind(' ') + 1); };
    EXPECT_NE(hidName(secondNode->text), hidName(firstNode->text));

    const auto outputs = settledOutputs(card, 2);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1], kResetReport) << ToHex(outputs[1]);

    // The new record is the shown one, and its input shows.
    card.send("00 00 00 00 00 00 00 00 03 00");
    ASSERT_TRUE(runUntil([&] { return form1->Edit29->text() == "3"; }, 5s)) << "input of the replugged card";
}

namespace {

// Reports of this process that a card has not taken, still in the kernel.
int heldWrites()
{
    return ThreadsInKernelWrite(getpid());
}

// Waits until the thread that wrote a held report has come back from the
// kernel and waits for the next report: only then may a SEND go out again.
// Until that moment the program rightly refuses a SEND, since as far as it
// knows the kernel still holds the last report.
bool waitWriterIdle(pid_t writer, std::chrono::milliseconds timeout)
{
    return runUntil([writer] { return ThreadWaitsOnFutex(getpid(), writer); }, timeout);
}

// usbhid's time-out for an output report (USB_CTRL_SET_TIMEOUT).
constexpr double kKernelTimeoutMs = 5000;
// The write's bound as the HID layer states it, with room for the main
// thread to be scheduled again on a loaded machine.
constexpr double kWriteBoundMs = kHidWriteTimeoutMs + 100;

} // namespace

// A USB card that stops taking output reports: once the gadget's queued OUT
// requests are used up, a write waits in the kernel until usbhid gives up
// after 5 s. The window may block for at most the write's bound of about 1 s,
// then every later write to that card fails at once while the kernel still
// holds the report; another card is served throughout; and once the card
// reads again, its next report arrives and the one that was not taken never
// does.
TEST_F(Program, CardThatStopsTakingOutputReports)
{
    if (!UsbCards()) GTEST_SKIP() << "uhid takes every output report at once; this needs a USB card";
    VcardProcess stalled({"--pattern", "none"});
    VcardProcess other({"--pattern", "none"});
    startWith({&stalled, &other});
    ASSERT_EQ(CardList.size(), 2u);
    const int stalledIndex = form1->ComboBox2->findText(QString::number(minorOf(stalled.waitNode(1s))));
    const int otherIndex = form1->ComboBox2->findText(QString::number(minorOf(other.waitNode(1s))));
    ASSERT_GE(stalledIndex, 0);
    ASSERT_GE(otherIndex, 0);
    c_ser* const stalledRecord = CardList[stalledIndex];
    c_ser* const otherRecord = CardList[otherIndex];
    auto show = [&](int index) {
        form1->ComboBox2->setCurrentIndex(index);
        form1->ComboBox2Change(form1->ComboBox2);
    };
    show(stalledIndex);
    ASSERT_EQ(CurrentCard, stalledRecord);
    stalled.command("o off");
    ASSERT_TRUE(stalled.waitLine("vcard: outputs held", 5s).has_value());

    auto timed = [](const std::function<void()>& action) {
        const auto t0 = Clock::now();
        action();
        return msBetween(t0, Clock::now());
    };
    auto send = [&] { QTest::mouseClick(form1->Button10, Qt::LeftButton); };

    // The gadget's queued OUT requests take the first few reports; the first
    // one that finds none queued is held by the kernel.
    std::vector<double> sends;
    double stalledSend = 0;
    pid_t writer = 0; // the thread that writes the stalled card's reports
    for (int i = 0; i < 10 && stalledSend == 0; ++i) {
        sends.push_back(timed(send));
        if (const auto held = ThreadIdsInKernelWrite(getpid()); !held.empty()) {
            stalledSend = sends.back();
            writer = held.front();
        }
    }
    for (size_t i = 0; i < sends.size(); ++i)
        std::printf("measured: SEND %zu to a card that stopped reading: %.1f ms\n", i + 1, sends[i]);
    ASSERT_GT(stalledSend, 0) << "no write was held by the kernel after its SEND returned: the card did not stop "
                                 "reading, or SEND waited until the kernel gave up (slowest SEND "
                              << *std::max_element(sends.begin(), sends.end()) << " ms)";
    const auto heldSince = Clock::now();
    const size_t takenBeforeStall = sends.size() - 1;
    EXPECT_GE(stalledSend, kHidWriteTimeoutMs * 0.9) << "the write gave up before its time";
    EXPECT_LT(stalledSend, kWriteBoundMs) << "the write was not bounded by the HID layer's time-out";

    // While the kernel holds that report, SEND fails at once.
    std::vector<double> refused;
    for (int i = 0; i < 5; ++i) refused.push_back(timed(send));
    const double refusedAt = msBetween(heldSince, Clock::now());
    ASSERT_EQ(heldWrites(), 1) << "the kernel gave up on the report before the check ended";
    for (double ms : refused) std::printf("measured: SEND while the kernel holds a report: %.1f ms\n", ms);
    // Far below the bound: these writes did not wait for the card.
    for (double ms : refused) EXPECT_LT(ms, kHidWriteTimeoutMs / 2.0) << "a SEND waited although the card had a report pending";
    std::printf("measured: those SENDs ended %.0f ms after the held one returned\n", refusedAt);

    // The other card meanwhile: shown, its input displayed, its SEND taken.
    const double switchMs = timed([&] { show(otherIndex); });
    ASSERT_EQ(CurrentCard, otherRecord);
    other.send("00 00 00 00 00 00 00 00 2A 00");
    ASSERT_TRUE(runUntil([&] { return form1->Edit29->text() == "42"; }, 5s)) << "the other card's input is not shown";
    form1->Edit14->setText("99"); // Motor1
    const size_t otherBefore = other.outputs().size();
    const double otherSend = timed(send);
    ASSERT_TRUE(other.waitOutputs(otherBefore + 1, 5s)) << "the other card did not get its SEND";
    EXPECT_EQ(other.outputs().back().at(6), 99);
    EXPECT_EQ(heldWrites(), 1) << "the other card was served only after the kernel gave up";
    std::printf("measured: showing the other card %.1f ms, its SEND %.1f ms, while the first card's report is held\n",
                switchMs, otherSend);
    EXPECT_LT(otherSend, 1000.0);
    form1->Edit14->setText("0");

    // A card plugged in while the kernel holds the report is taken up and
    // gets its reset report.
    {
        VcardProcess next({"--pattern", "none"});
        const std::string node = next.waitNode(20s);
        ASSERT_FALSE(node.empty());
        const auto t0 = Clock::now();
        ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 3; }, 10s)) << "the next card was not listed";
        const bool held = heldWrites() > 0;
        ASSERT_TRUE(next.waitOutputs(1, 5s)) << "the next card got no reset report";
        EXPECT_EQ(next.outputs()[0], kResetReport);
        std::printf("measured: a card plugged in %s the kernel held a report: listed %.0f ms after its node appeared\n",
                    held ? "while" : "after", msBetween(t0, Clock::now()));
    }
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 2; }, 10s)) << "the next card was not dropped";

    // Back to the stalled card: a whole sweep with the arrow keys, 1023
    // reports asked for, while the other card keeps sending input.
    show(stalledIndex);
    ASSERT_EQ(CurrentCard, stalledRecord);
    form1->TrackBar1->setFocus();
    std::vector<double> steps;
    int otherInputs = 0;
    const auto sweepStart = Clock::now();
    for (int i = 0; i < 1023; ++i) {
        steps.push_back(timed([&] { QTest::keyClick(form1->TrackBar1, Qt::Key_Right); }));
        if (i % 128 == 0) {
            const uint8_t value = static_cast<uint8_t>(i / 128 + 1);
            other.send("0" + std::to_string(value) + " 00 00 00 00 00 00 00 00 00");
            ASSERT_TRUE(runUntil([&] { return otherRecord->Inputs[0] == value; }, 5s))
                << "the other card's input stopped during the sweep";
            ++otherInputs;
        }
    }
    const double sweepMs = msBetween(sweepStart, Clock::now());
    const double stepsMs = std::accumulate(steps.begin(), steps.end(), 0.0);
    const double slowest = *std::max_element(steps.begin(), steps.end());
    const auto slowSteps = std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > 500.0; });
    std::printf("measured: sweep of 1023 arrow-key steps to the stalled card: %.0f ms (steps alone %.0f ms), "
                "slowest step %.1f ms, %ld steps over 500 ms; the other card's input arrived %d times\n",
                sweepMs, stepsMs, slowest, static_cast<long>(slowSteps), otherInputs);
    EXPECT_EQ(form1->TrackBar1->value(), 1023);
    EXPECT_LT(slowest, kWriteBoundMs);
    // Each report the kernel holds costs one bound, and the next can be held
    // only once the kernel gave up on the last (5 s later): the steps' own
    // time stays within the kernel's time-out plus a few bounds.
    EXPECT_LT(stepsMs, kKernelTimeoutMs + 3 * kWriteBoundMs) << "the sweep was held up by the stalled card";

    // The card reads again, once the kernel has given up on the report it
    // held: it gets the reports its queue took before the stall, then the
    // next SEND, and never the ones that were not taken.
    // The writing thread leaves the D state as soon as usbhid gives up, a
    // moment before write(2) returns (seen 7 ms before it, "o on" already
    // sent): a SEND in that gap is refused, as the program still counts the
    // report as held, and never reaches the card.
    ASSERT_TRUE(waitWriterIdle(writer, 10s)) << "a write was still in the kernel after its time-out";
    EXPECT_EQ(heldWrites(), 0);
    const size_t before = stalled.outputs().size();
    stalled.command("o on");
    ASSERT_TRUE(stalled.waitOutputs(before + takenBeforeStall, 5s)) << "the reports taken before the stall did not come";
    for (int motor : {11, 22, 33}) {
        form1->Edit14->setText(QString::number(motor));
        const size_t count = stalled.outputs().size();
        // Where the writing thread was tells a refused SEND (not idle before
        // it) from one that the card did not take (held after it).
        const std::string writerBefore = ThreadStateText(getpid(), writer);
        const double ms = timed(send);
        const std::string writerAfter = ThreadStateText(getpid(), writer);
        const bool came = stalled.waitOutputs(count + 1, 5s);
        std::printf("measured: SEND with Motor1 %d once the card reads again: %.1f ms, arrived: %s\n", motor, ms,
                    came ? "yes" : "no");
        ASSERT_TRUE(came) << "SEND with Motor1 " << motor << " did not arrive (SEND took " << ms
                          << " ms; the writing thread before it: " << writerBefore << ", after it: " << writerAfter
                          << ")";
        EXPECT_EQ(stalled.outputs().back().at(6), motor);
        EXPECT_LT(ms, 1000.0);
    }
    const auto outputs = settledOutputs(stalled, before + takenBeforeStall + 3);
    EXPECT_EQ(outputs.size(), before + takenBeforeStall + 3) << "a report that was not taken arrived late";
}

namespace {

// Runs a command line in the guest; its exit status, or -1.
int shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

// The USB bus ID ("1-1") of the device behind a hidraw node: the node's HID
// device sits under the USB interface, which sits under the USB device.
std::string usbBusIdOf(const std::string& node)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path hid = fs::canonical("/sys/class/hidraw/" + fs::path(node).filename().string() + "/device", ec);
    if (ec) return {};
    const std::string busId = hid.parent_path().parent_path().filename();
    const bool plain = !busId.empty() && busId.find_first_not_of("0123456789-.") == std::string::npos;
    return plain ? busId : std::string();
}

} // namespace

// A card on another computer: the gadget card exported by usbipd and
// attached again over the guest's loopback (127.0.0.1, the only address
// used) while the program runs. usbip bind takes the card from usbhid, which
// the program sees as an unplug; the attached card is a new USB device on
// vhci_hcd, and must be taken up like a card plugged in. Detaching it is an
// unplug.
TEST_F(Program, CardOnAnotherComputerOverUsbIp)
{
    if (!UsbCards()) GTEST_SKIP() << "USB/IP exports USB devices; this needs a USB card";
    if (shell("command -v usbip >/dev/null && command -v usbipd >/dev/null") != 0)
        GTEST_SKIP() << "no usbip tools (Debian package usbip)";
    static bool daemonStarted = false; // once per boot, for --gtest_repeat
    if (!daemonStarted) {
        ASSERT_EQ(shell("modprobe -a usbip-host vhci-hcd && ip link set lo up && usbipd -D"), 0);
    }
    daemonStarted = true;

    KernelAnnouncements announcements;
    VcardProcess card({"--pattern", "none"});
    startWith({&card});
    const std::string localNode = card.waitNode(1s);
    const std::string busId = usbBusIdOf(localNode);
    ASSERT_FALSE(busId.empty()) << "no USB device behind " << localNode;
    const std::string localId = CardList.at(0)->Device->NodeId();

    // The computer with the card exports it: it leaves this side's usbhid.
    ASSERT_EQ(shell("usbip bind -b " + busId + " >/dev/null"), 0);
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 0; }, 10s)) << "bind did not take the card away";

    // The desk computer attaches it.
    announcements.clear();
    ASSERT_EQ(shell("usbip attach -r 127.0.0.1 -b " + busId), 0);
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 1; }, 20s)) << "the attached card was not listed";
    const auto listed = Clock::now();
    ASSERT_EQ(CardList.size(), 1u);
    c_ser* remote = CardList[0];
    EXPECT_NE(remote->Device->NodeId(), localId);
    const int number = remote->CardNumber;
    EXPECT_EQ(form1->ComboBox2->itemText(0), QString::number(number));
    const std::string remoteNode = "/dev/hidraw" + std::to_string(number);
    EXPECT_NE(std::filesystem::canonical("/sys/class/hidraw/hidraw" + std::to_string(number)).string().find("vhci_hcd"),
              std::string::npos)
        << "the listed card is not the one on vhci_hcd";
    if (const auto announced = announcements.addedAt(remoteNode))
        std::printf("measured: kernel announcement of a card attached over USB/IP to its selector entry: %.1f ms\n",
                    msBetween(*announced, listed));

    // One reset report, through USB/IP; its inputs show; SEND reaches it.
    auto outputs = settledOutputs(card, 2);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1], kResetReport) << ToHex(outputs[1]);
    card.send("00 00 00 00 00 00 00 00 05 00");
    ASSERT_TRUE(runUntil([&] { return form1->Edit29->text() == "5"; }, 5s)) << "input over USB/IP";
    form1->CheckBox3->click();
    QTest::mouseClick(form1->Button10, Qt::LeftButton);
    ASSERT_TRUE(card.waitOutputs(3, 5s)) << "SEND did not reach the card over USB/IP";
    EXPECT_EQ(card.outputs()[2][10], 0x04) << ToHex(card.outputs()[2]);

    // Detaching is an unplug.
    const std::string ports = shellOutput("usbip port 2>/dev/null");
    const auto at = ports.find("Port ");
    ASSERT_NE(at, std::string::npos) << ports;
    const std::string port = std::to_string(std::atoi(ports.c_str() + at + 5));
    ASSERT_EQ(shell("usbip detach -p " + port + " >/dev/null"), 0);
    ASSERT_TRUE(runUntil([&] { return form1->ComboBox2->count() == 0; }, 10s)) << "detach did not remove the card";
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(CurrentCard, nullptr);
    shell("usbip unbind -b " + busId + " >/dev/null 2>&1");
}

// The program binary itself, unchanged, started with one card attached.
TEST(ProgramBinary, SendsExactlyTheResetReportAtStart)
{
    VcardProcess card({"--pattern", "none"});
    ASSERT_FALSE(card.waitNode(10s).empty());

    const std::string path = QUENDRIX_PROGRAM;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0) << path;
    const bool gotOne = card.waitOutputs(1, 20s);
    QTest::qWait(500); // ten ticks
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    ASSERT_TRUE(gotOne) << "the program sent the card nothing";
    EXPECT_TRUE(running) << "the program ended by itself";
    const auto outputs = card.outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], kResetReport) << ToHex(outputs[0]);
}

// Last: ends the application's event loop the way the program's ends.
TEST_F(Program, ClosingTheWindowWhileTheCardStreamsEndsPromptly)
{
    VcardProcess card({"--pattern", "ramp", "--rate", "200"});
    startWith({&card});
    // The display follows the stream.
    const QString first = form1->Edit6->text();
    ASSERT_TRUE(runUntil([&] { return form1->Edit6->text() != first; }, 5s)) << "the stream does not show";

    Clock::time_point closed;
    QTimer::singleShot(0, form1.get(), [&] {
        closed = Clock::now();
        form1->close();
    });
    QTimer watchdog; // the loop must end by itself; this only keeps a broken run from hanging
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    const int status = QApplication::exec();
    watchdog.stop();
    const auto loopEnded = Clock::now();
    shutDown();
    const auto done = Clock::now();

    EXPECT_EQ(status, 0) << "the event loop did not end when the window closed";
    const double ms = msBetween(closed, done);
    std::printf("measured: window closed to program torn down %.1f ms (event loop ended after %.1f ms)\n", ms,
                msBetween(closed, loopEnded));
    EXPECT_LT(ms, 1000.0);

    // Nothing goes to the card at exit, nor after.
    std::this_thread::sleep_for(500ms);
    const auto outputs = card.outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], kResetReport);
    EXPECT_FALSE(card.sawLine("vcard: removed"));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
