/*
 * Exercises the HID device controller against a simulated bus and a main-thread queue that the
 * tests pump by hand, so arrivals, removals and reports come at chosen moments. A test plugs
 * simulated devices, creates the controller, binds handlers and then compares the recorder's log
 * and the device list with exact values. Quiet bus changes take effect only when the test calls
 * DeviceChange or binds a new change handler. Input reports go from a device's read thread to the
 * main-thread queue, and the data handler runs when the test pumps that queue. The later tests
 * cover stopping read threads: at check in, at shutdown, and from inside a data handler.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_device_controller.h"
#include "hid/simulated/simulated_bus.h"
#include "support/loop_main_thread.h"

namespace {

using namespace std::chrono_literals;

// The key doubles as the device's name in the tests: it comes back from DriverKey(), so lists and
// log entries can be compared as short strings. Different devices in one test therefore get
// different keys; only a replug uses a key again.
SimulatedDeviceConfig device(uint16_t vendor, uint16_t product, const std::string& key)
{
    SimulatedDeviceConfig config;
    config.vendorId = vendor;
    config.productId = product;
    config.driverKey = key;
    return config;
}

// Handlers that log what the controller raised, in order.
struct Recorder {
    std::vector<std::string> log;
    // Must point at the live controller before unplugged() runs with checkInOnUnplug set; create()
    // sees to it.
    HidDeviceController* controller = nullptr;
    bool checkInOnUnplug = false;
    // One entry for each data event: the report ID first, then the data bytes, which is the form
    // in which sendInput takes them.
    std::vector<std::vector<uint8_t>> reports;

    void changed(void*) { log.push_back("change"); }
    void otherChanged(void*) { log.push_back("other change"); }
    // CheckIn sets the pointer it is given to null, but here that is only this parameter. A test
    // that holds the same device in its own variable keeps the old value and must not use it
    // afterwards.
    void unplugged(HidDevice* device)
    {
        log.push_back("unplug " + device->DriverKey());
        if (checkInOnUnplug) controller->CheckIn(device);
    }
    // The bytes are copied because the log outlives the call. A report with an ID and no data
    // arrives with size 0 and is logged as the ID alone.
    void data(HidDevice*, uint8_t reportId, const uint8_t* data, uint16_t size)
    {
        std::vector<uint8_t> report{reportId};
        report.insert(report.end(), data, data + size);
        reports.push_back(report);
    }
};

// Members are destroyed in reverse order, so the controller goes first, while the bus, the queue
// and the recorder it works with still exist. Keep it declared last.
class ControllerTest : public ::testing::Test {
protected:
    // Kept out of the fixture's constructor so that a test can plug devices first and have them in
    // the initial list. An earlier controller must be reset before a second call: the new one is
    // built before the pointer lets go of the old one, and two may not exist together.
    void create()
    {
        controller = std::make_unique<HidDeviceController>(bus, mainThread);
        recorder.controller = controller.get();
    }
    // Binding the change handler for the first time already logs one "change". Tests that want
    // only later events clear the log afterwards; the others expect that entry first.
    void bindAll()
    {
        controller->SetOnDeviceChange(HidNotifyEvent::bind<&Recorder::changed>(&recorder));
        controller->SetOnDeviceUnplug(HidUnplugEvent::bind<&Recorder::unplugged>(&recorder));
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> list;
        for (auto* d : controller->Devices()) list.push_back(d->DriverKey());
        return list;
    }

    LoopMainThread mainThread;
    SimulatedBus bus;
    Recorder recorder;
    std::unique_ptr<HidDeviceController> controller;
};

TEST_F(ControllerTest, ListsDevicesInSystemOrderAndAllowsOnlyOneController)
{
    bus.plugQuietly(device(0, 0x12, "a"));
    bus.plugQuietly(device(0x46D, 1, "b"));
    bus.plugQuietly(device(0, 0xF0, "c"));
    create();
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b", "c"}));
    // Caught by hand because the exact message is checked as well as the type.
    try {
        HidDeviceController second(bus, mainThread);
        FAIL() << "a second controller was created";
    } catch (const EControllerError& e) {
        EXPECT_STREQ(e.what(), "Only one TJvHidDeviceController allowed per program");
    }
    controller.reset();
    EXPECT_NO_THROW(HidDeviceController again(bus, mainThread)); // one at a time
}

TEST_F(ControllerTest, ChangeNoticesReachOnlyTheControllerThatExists)
{
    create();
    bindAll();
    recorder.log.clear();
    bus.plug(device(0, 0x12, "a")); // a notice is queued for this controller
    controller.reset();
    HidDeviceController next(bus, mainThread);
    mainThread.runPending(); // the old controller's notice finds it gone
    EXPECT_TRUE(recorder.log.empty());
    // The new controller found the device when it listed the bus at its creation, not through the
    // notice.
    EXPECT_EQ(next.Devices().size(), 1u);
}

TEST_F(ControllerTest, FirstBindingRaisesDeviceChangeEvenWhenNothingChanged)
{
    bus.plugQuietly(device(0, 0x12, "a"));
    create();
    controller->SetOnDeviceChange(HidNotifyEvent::bind<&Recorder::changed>(&recorder));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"change"}));

    controller->SetOnDeviceChange(HidNotifyEvent::bind<&Recorder::changed>(&recorder)); // the same: nothing runs
    controller->SetOnDeviceChange(HidNotifyEvent::bind<&Recorder::otherChanged>(&recorder)); // runs, nothing changed
    // The log would gain "other change" here or at the binding above if either had found a
    // difference.
    controller->DeviceChange();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"change"}));

    bus.plugQuietly(device(0, 0x12, "b"));
    // Binding a different handler looks at the bus again, finds b and reports it to the handler
    // just bound, hence "change" and not "other change".
    controller->SetOnDeviceChange(HidNotifyEvent::bind<&Recorder::changed>(&recorder));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"change", "change"}));
}

TEST_F(ControllerTest, UnplugEventsLastToFirstBeforeTheChangeEventThenArrivalsAppended)
{
    auto a = bus.plugQuietly(device(0, 0x12, "a"));
    auto b = bus.plugQuietly(device(0, 0x12, "b"));
    auto c = bus.plugQuietly(device(0, 0x12, "c"));
    create();
    bindAll();
    recorder.log.clear();

    // Unplugged in the order a, c, while the events below come as c, a: the order follows the list
    // from its end, not the order in which the devices went.
    bus.unplugQuietly(a);
    bus.unplugQuietly(c);
    bus.plugQuietly(device(0, 0x12, "d"));
    bus.plugQuietly(device(0, 0x12, "e"));
    controller->DeviceChange();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"unplug c", "unplug a", "change"}));
    // None was checked out, so the devices gone left the list.
    EXPECT_EQ(keys(), (std::vector<std::string>{"b", "d", "e"}));

    recorder.log.clear();
    controller->DeviceChange(); // nothing changed: no event
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(ControllerTest, CheckOutInListOrderAndCheckInMakesAvailableAgain)
{
    bus.plugQuietly(device(0, 0x12, "a"));
    bus.plugQuietly(device(0, 0x12, "b"));
    create();
    HidDevice *first = nullptr, *second = nullptr, *none = nullptr;
    ASSERT_TRUE(controller->CheckOut(first));
    ASSERT_TRUE(controller->CheckOut(second));
    EXPECT_EQ(first->DriverKey(), "a");
    EXPECT_EQ(second->DriverKey(), "b");
    // Both devices are taken, so the call fails and leaves the pointer null.
    EXPECT_FALSE(controller->CheckOut(none));
    EXPECT_EQ(none, nullptr);

    HidDevice* keep = first;
    controller->CheckIn(first);
    EXPECT_EQ(first, nullptr);
    // Only a is free again, so it is the one handed out, though b comes later in the list.
    ASSERT_TRUE(controller->CheckOut(none));
    EXPECT_EQ(none, keep); // still plugged in: the same device object again
}

TEST_F(ControllerTest, UnpluggedCheckedOutDeviceRaisesOnceAndStaysUntilCheckedIn)
{
    auto a = bus.plugQuietly(device(0x1234, 1, "a"));
    create();
    bindAll();
    HidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOut(held));
    recorder.log.clear();

    bus.unplugQuietly(a);
    controller->DeviceChange();
    controller->DeviceChange();
    // Gone but still checked out: found gone at every change, unplug event once.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"unplug a", "change", "change"}));
    EXPECT_EQ(keys(), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(held->IsPluggedIn());
    // A value other than 0, so that the check below proves the failed write set the count itself.
    size_t written = 99;
    const uint8_t report[] = {0, 1, 2};
    EXPECT_FALSE(held->WriteReport(report, sizeof report, written));
    EXPECT_EQ(written, 0u);

    controller->CheckIn(held); // an unplugged device is destroyed at check in
    EXPECT_TRUE(keys().empty());
}

// Covers both states in one change: a is checked out and b is not, and the handler checks in each
// of them while the controller is still working through its list. The log starts with the "change"
// from bindAll, then b comes before a because the list is walked from its end.
TEST_F(ControllerTest, CheckInFromInsideTheUnplugEventAndOfADeviceNeverCheckedOut)
{
    auto a = bus.plugQuietly(device(0, 0x12, "a"));
    auto b = bus.plugQuietly(device(0, 0x12, "b"));
    create();
    bindAll();
    recorder.checkInOnUnplug = true;
    HidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOut(held)); // a is checked out, b is not

    bus.unplugQuietly(a);
    bus.unplugQuietly(b);
    // After this call held is stale: the handler checked the device in through its own copy of the
    // pointer.
    controller->DeviceChange();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"change", "unplug b", "unplug a", "change"}));
    EXPECT_TRUE(keys().empty());
}

TEST_F(ControllerTest, ReplugGivesANewDeviceObject)
{
    auto a = bus.plugQuietly(device(0, 0x12, "a"));
    create();
    bindAll();
    HidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOut(held));
    recorder.log.clear();

    // Gone and back between two changes: one unplug, one new device.
    bus.unplugQuietly(a);
    bus.plugQuietly(device(0, 0x12, "a"));
    controller->DeviceChange();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"unplug a", "change"}));
    // The old object keeps its place because it is still checked out, and the new one is appended,
    // so two entries share the key "a" and differ in IsPluggedIn.
    const auto devices = controller->Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], held);
    EXPECT_FALSE(held->IsPluggedIn());
    EXPECT_TRUE(devices[1]->IsPluggedIn());
}

TEST_F(ControllerTest, UnplugHandlerPassesToDevicesCarryingThePreviousOne)
{
    bus.plugQuietly(device(0, 0x12, "a"));
    create();
    auto first = HidUnplugEvent::bind<&Recorder::unplugged>(&recorder);
    controller->SetOnDeviceUnplug(first);
    auto* a = controller->Devices()[0];
    EXPECT_TRUE(a->OnUnplug() == first);
    bus.plugQuietly(device(0, 0x12, "b"));
    controller->DeviceChange();
    auto* b = controller->Devices()[1];
    EXPECT_TRUE(b->OnUnplug() == first); // takes the handler bound at its creation
    Recorder other;
    auto second = HidUnplugEvent::bind<&Recorder::unplugged>(&other);
    // Rebinding reaches devices that already exist: a was there from the start and b came later,
    // and both change from the first handler to the second.
    controller->SetOnDeviceUnplug(second);
    EXPECT_TRUE(a->OnUnplug() == second);
    EXPECT_TRUE(b->OnUnplug() == second);
}

TEST_F(ControllerTest, ReadThreadHandsReportsToTheMainThreadInOrder)
{
    auto card = bus.plugQuietly(device(0, 0x12, "a"));
    SimulatedDeviceConfig closed = device(0, 0x12, "closed");
    // Such a device is still listed and can be checked out; what fails is starting its read thread
    // and writing to it.
    closed.openable = false;
    auto unopenable = bus.plugQuietly(closed);
    create();
    HidDevice *reader = nullptr, *notOpen = nullptr;
    ASSERT_TRUE(controller->CheckOut(reader));
    ASSERT_TRUE(controller->CheckOut(notOpen));

    // Not checked out or not openable: no read thread.
    notOpen->SetOnData(HidDataEvent::bind<&Recorder::data>(&recorder));
    EXPECT_FALSE(notOpen->HasReadThread());
    size_t written = 0;
    const uint8_t report[17] = {};
    EXPECT_FALSE(notOpen->WriteReport(report, sizeof report, written));

    reader->SetOnData(HidDataEvent::bind<&Recorder::data>(&recorder));
    ASSERT_TRUE(reader->HasReadThread());
    card->sendInput({0, 1, 2, 3});
    card->sendInput({7, 4, 5});
    card->sendInput({0});
    // Nothing reaches the recorder until the queue is run here, since the read thread only hands
    // reports over.
    ASSERT_TRUE(mainThread.runUntil([&] { return recorder.reports.size() == 3; }));
    EXPECT_EQ(recorder.reports[0], (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(recorder.reports[1], (std::vector<uint8_t>{7, 4, 5}));
    EXPECT_EQ(recorder.reports[2], (std::vector<uint8_t>{0}));

    reader->SetOnData({}); // no handler: the thread stops
    EXPECT_FALSE(reader->HasReadThread());
}

TEST_F(ControllerTest, CheckInRunsOnlyTheReportAlreadyHandedOver)
{
    auto card = bus.plugQuietly(device(0, 0x12, "a"));
    create();
    HidDevice* reader = nullptr;
    ASSERT_TRUE(controller->CheckOut(reader));
    reader->SetOnData(HidDataEvent::bind<&Recorder::data>(&recorder));

    bool otherRan = false;
    card->sendInput({0, 42});
    // Waits for the hand-over without running it, which leaves the read thread waiting on the main
    // thread, the state in which CheckIn could deadlock.
    ASSERT_TRUE(mainThread.waitForTask(2s)); // the report is handed over, not yet run
    mainThread.post([&] { otherRan = true; });

    const auto before = std::chrono::steady_clock::now();
    controller->CheckIn(reader); // must not deadlock on the waiting read thread
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // CheckIn ran the pending report itself: the queue has not been run since the report was sent.
    EXPECT_EQ(recorder.reports, (std::vector<std::vector<uint8_t>>{{0, 42}}));
    EXPECT_FALSE(otherRan); // no nested event loop ran other work
    mainThread.runPending();
    EXPECT_TRUE(otherRan);
    EXPECT_EQ(recorder.reports.size(), 1u); // the queued hand-over found nothing left
}

TEST_F(ControllerTest, ShutdownStopsStreamingReadersWithoutRunningReports)
{
    std::vector<std::shared_ptr<SimulatedDevice>> cards;
    for (int i = 0; i < 8; ++i) {
        cards.push_back(bus.plugQuietly(device(0, 0x12, std::to_string(i))));
        cards.back()->setStreaming([] { return std::vector<uint8_t>(11, 1); });
    }
    create();
    for (int i = 0; i < 8; ++i) {
        HidDevice* d = nullptr;
        ASSERT_TRUE(controller->CheckOut(d));
        d->SetOnData(HidDataEvent::bind<&Recorder::data>(&recorder));
    }
    ASSERT_TRUE(mainThread.runUntil([&] { return recorder.reports.size() > 100; }));
    // Makes sure a hand-over is pending when the controller goes. Unlike CheckIn, shutdown drops
    // it, so the count taken next must not grow.
    ASSERT_TRUE(mainThread.waitForTask(2s));
    const size_t seen = recorder.reports.size();
    const auto before = std::chrono::steady_clock::now();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    mainThread.runPending(); // hand-overs left in the queue run nothing
    EXPECT_EQ(recorder.reports.size(), seen);
    // Reading and shutting down sent no output report to the cards.
    for (auto& c : cards) EXPECT_EQ(c->outputReportCount(), 0u);
}

// A data handler that would stop its own read thread: each way of doing it is
// refused with SelfWaitError before anything changes, instead of hanging; the
// device goes on reading, and the same call made outside the handler works.
TEST_F(ControllerTest, DataHandlerStoppingItsOwnReadThreadIsRefused)
{
    struct Case {
        const char* name;
        bool unplugFirst; // the handler finds its card gone from the bus first
        std::function<void(HidDeviceController&, HidDevice*)> action;
    };
    const std::vector<Case> cases = {
        {"CheckIn of its own device", false,
         [](HidDeviceController& c, HidDevice* d) {
             // CheckIn takes the pointer by reference, so a copy shows whether a refused call
             // changed it. The exception is thrown on so that the data handler below can record
             // it.
             HidDevice* same = d;
             try {
                 c.CheckIn(same);
             } catch (...) {
                 EXPECT_EQ(same, d) << "the caller's pointer is left as it was";
                 throw;
             }
         }},
        {"SetOnData({}) on its own device", false, [](HidDeviceController&, HidDevice* d) { d->SetOnData({}); }},
        {"Shutdown", false, [](HidDeviceController& c, HidDevice*) { c.Shutdown(); }},
        {"DeviceChange after its card was unplugged", true,
         [](HidDeviceController& c, HidDevice*) { c.DeviceChange(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = bus.plugQuietly(device(0, 0x12, "a"));
        create();
        bindAll();
        // Makes the unplug case a self-stop: DeviceChange would raise the unplug event, whose
        // handler checks in the very device whose data handler is running.
        recorder.checkInOnUnplug = true;
        recorder.log.clear();
        HidDevice* reader = nullptr;
        ASSERT_TRUE(controller->CheckOut(reader));

        int calls = 0;
        std::error_code refused;
        std::string message;
        // Only its address is used, as the pointer that fromFunction takes beside the callable.
        int tag = 0;
        reader->SetOnData(HidDataEvent::fromFunction(
            [&](HidDevice* d, uint8_t, const uint8_t*, uint16_t) {
                // Only the first report tries the action; a later one is just counted, which shows
                // that the device still reads.
                if (++calls > 1) return;
                if (c.unplugFirst) bus.unplugQuietly(card);
                try {
                    c.action(*controller, d);
                } catch (const SelfWaitError& e) {
                    refused = e.code();
                    message = e.what();
                }
            },
            &tag));
        card->sendInput({0, 1});
        ASSERT_TRUE(mainThread.runUntil([&] { return calls == 1; }, 5s)) << "the handler never ran";

        EXPECT_EQ(refused, std::errc::resource_deadlock_would_occur) << message;
        EXPECT_TRUE(reader->HasReadThread());
        EXPECT_TRUE(reader->IsCheckedOut());
        EXPECT_TRUE(reader->IsPluggedIn()); // the refused change unplugged nothing yet
        // No unplug or change entry: the refusal came before any event was raised.
        EXPECT_TRUE(recorder.log.empty());
        // A card taken off the bus can send nothing more, so continued reading is checked only for
        // the other three cases.
        if (!c.unplugFirst) {
            card->sendInput({0, 2}); // still reading
            ASSERT_TRUE(mainThread.runUntil([&] { return calls == 2; }, 5s));
        }

        // Outside the handler the same calls work.
        if (c.unplugFirst) {
            // The recorder checks the device in during this call, so reader is not touched again
            // in this case.
            controller->DeviceChange();
            EXPECT_EQ(recorder.log, (std::vector<std::string>{"unplug a", "change"}));
        } else {
            controller->CheckIn(reader);
            EXPECT_EQ(reader, nullptr);
        }
        // A card still on the bus stays listed after its check in, giving one key; the unplugged
        // one is gone, giving none.
        EXPECT_TRUE(keys().size() <= 1u);
        // The data handler refers to this round's local variables, so the controller must go
        // before they do. It must also be gone before the next round creates its own, and the bus
        // is emptied so that the next list holds a single "a".
        controller.reset();
        for (auto& d : bus.devices()) bus.unplugQuietly(d);
        mainThread.runPending();
    }
}

// Stopping another device's read thread from a data handler is fine, and so
// is DeviceChange while the handler's own device is still there.
TEST_F(ControllerTest, DataHandlerMayStopAnotherDevicesReadThread)
{
    auto a = bus.plugQuietly(device(0, 0x12, "a"));
    auto b = bus.plugQuietly(device(0, 0x12, "b"));
    create();
    bindAll();
    recorder.checkInOnUnplug = true;
    HidDevice *first = nullptr, *second = nullptr;
    ASSERT_TRUE(controller->CheckOut(first));
    ASSERT_TRUE(controller->CheckOut(second));
    second->SetOnData(HidDataEvent::bind<&Recorder::data>(&recorder));
    bool done = false;
    int tag = 0;
    first->SetOnData(HidDataEvent::fromFunction(
        [&](HidDevice*, uint8_t, const uint8_t*, uint16_t) {
            if (done) return;
            bus.unplugQuietly(b);
            // The unplug event for b runs inside this call, and the recorder's check in stops b's
            // read thread. Afterwards second is stale and is not used.
            controller->DeviceChange(); // checks in b from inside a's handler
            done = true;
        },
        &tag));
    a->sendInput({0, 1});
    ASSERT_TRUE(mainThread.runUntil([&] { return done; }, 5s));
    // The first "change" comes from bindAll, as the log is not cleared here.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"change", "unplug b", "change"}));
    EXPECT_EQ(keys(), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(first->HasReadThread());
}

TEST_F(ControllerTest, ShutdownWithThirtyTwoIdleCardsTakesAboutOneReadSlice)
{
    for (int i = 0; i < 32; ++i) bus.plugQuietly(device(0, 0x12, std::to_string(i)));
    create();
    for (int i = 0; i < 32; ++i) {
        HidDevice* d = nullptr;
        ASSERT_TRUE(controller->CheckOut(d));
        d->SetOnData(HidDataEvent::bind<&Recorder::data>(&recorder));
        ASSERT_TRUE(d->HasReadThread());
    }
    // Each idle reader sits in a 100 ms read; waited for one after another
    // they took 32 slices (over 3 s).
    std::this_thread::sleep_for(50ms);
    // With 32 readers, waiting in turn would cost about 32 x 100 ms = 3.2 s. The 1 s limit lies
    // well between that and a single slice, so a slow machine does not fail the test.
    const auto before = std::chrono::steady_clock::now();
    controller->Shutdown();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (auto* d : controller->Devices()) EXPECT_FALSE(d->HasReadThread());
}

} // namespace
