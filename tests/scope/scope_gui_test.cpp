// The scope's window on the simulated bus, driven as a user drives it: the
// traces follow the reports, the card list follows plug and unplug, and the
// recording, the pause, the cursor and the PNG do what their controls say.
// The window's clock is the test's, so each report lands at a known time.

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "app/qt_main_thread.h"
#include "hid/simulated/simulated_bus.h"
#include "profile/profile.h"
#include "recordings/inputs_csv.h"
#include "scope/scope_window.h"
#include "tests/helpers/wall_column.h"
#include "tests/scope/scope_test_cards.h"

namespace {

// Runs a real ScopeWindow against simulated cards and checks what a user would see: list entries,
// labels, status text, files and single pixels. A test plugs cards into the bus, calls Open, then
// feeds reports through Send, which returns once the window has stored the sample. The window
// reads its time in microseconds from nowUs, so a test sets nowUs before the event whose time it
// checks. Effects of plugging and unplugging arrive later and are awaited with WaitFor, while
// painting is forced with grab() or repaint().
constexpr int64_t kSecond = 1000000;

SimulatedDeviceConfig Card(int number)
{
    return ScopeTestCard(number);
}

std::vector<uint8_t> Report(std::array<uint8_t, 8> analog, uint16_t digital = 0)
{
    return ScopeTestReport(analog, digital);
}

bool WaitFor(const std::function<bool()>& condition)
{
    // qWaitFor keeps the Qt event loop running between polls, so work queued for the window gets
    // done; a plain sleep would hold it up. The 10 s are only an upper bound, since it returns as
    // soon as the condition holds.
    return QTest::qWaitFor(condition, 10000);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScopeGui : public testing::Test {
protected:
    void TearDown() override
    {
        // The window goes before the directory its files were written to. remove_all gets an error
        // code so that a failed removal does not throw out of the teardown.
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void Open(ScopeOptions options = {})
    {
        // The lambda captures this and reads nowUs at each call, so a later assignment in a test
        // moves the window's clock.
        window = std::make_unique<ScopeWindow>(bus, mainThread, options, [this] { return nowUs; });
        window->start();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // One input report at clock time t; waits until the window has it.
    void Send(const std::shared_ptr<SimulatedDevice>& device, int64_t t, std::array<uint8_t, 8> analog,
              uint16_t digital = 0)
    {
        // The clock must stand at t before the report leaves, or the sample could get the time of
        // the previous step.
        nowUs = t;
        // pushed() is compared rather than size(), because size() stops growing once the ring is
        // full.
        const uint64_t before = window->samples().pushed();
        device->sendInput(Report(analog, digital));
        ASSERT_TRUE(WaitFor([&] { return window->samples().pushed() == before + 1; })) << "report not taken";
    }

    QStringList Entries() const
    {
        QStringList entries;
        for (int i = 0; i < window->cardBox()->count(); ++i) entries << window->cardBox()->itemText(i);
        return entries;
    }

    void Pick(QComboBox* combo, int index)
    {
        combo->setFocus();
        // F4 opens the popup of a focused combo box. The row is then clicked with the mouse, so
        // the choice takes the same path as a user's.
        QTest::keyClick(combo, Qt::Key_F4);
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
        // The row's rectangle is asked for only now that the popup is visible and laid out.
        const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
    }

    std::string TempPath(const char* name)
    {
        // The directory is made on the first call and shared by later calls in the same test. The
        // test's name is part of it, which keeps tests apart. A name such as missing/run.csv
        // points into a subdirectory that is not created here, which the failure tests use.
        if (dir_.empty()) {
            dir_ = std::filesystem::temp_directory_path() /
                   ("scope-gui-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::create_directories(dir_);
        }
        return (dir_ / name).string();
    }

    // Reports straight to the window, as its card feed hands them over: many
    // of them, faster than through the simulated card.
    void Feed(int64_t t, std::array<uint8_t, 8> analog, uint16_t digital = 0)
    {
        nowUs = t;
        InputReport report;
        report.inputs.analog = analog;
        report.inputs.digital = digital;
        window->Report(*window->shownCard(), report);
    }

    // Until the window's frame timer has looked at the clock twice more.
    void WaitTwoFrames()
    {
        const uint64_t ticks = window->frameTicks();
        ASSERT_TRUE(WaitFor([&] { return window->frameTicks() >= ticks + 2; }));
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        StripChart* chart = window->chart();
        QMouseEvent event(type, at, chart->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(chart, &event);
    }

    void Wheel(QPoint at, int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        StripChart* chart = window->chart();
        QWheelEvent event(at, chart->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &event);
    }

    void Drag(QPoint from, QPoint to)
    {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            Mouse(QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    int64_t nowUs = 1 * kSecond;
    QtMainThread mainThread;
    SimulatedBus bus;
    // Declared after nowUs, mainThread and bus, which it works with, so it is destroyed before
    // them even without TearDown.
    std::unique_ptr<ScopeWindow> window;

private:
    std::filesystem::path dir_;
};

TEST_F(ScopeGui, TheTracesFollowTheReports)
{
    auto card = bus.plug(Card(3));
    Open();
    ASSERT_EQ(window->shownCard(), std::optional<uint16_t>(3));
    // Only An-1 and IN1 shown: every other box of the legend unticked by hand.
    for (int channel = 0; channel < kChannels; ++channel) {
        // Digital channels follow the analog ones, so index kAnalogChannels is IN1.
        if (channel == 0 || channel == kAnalogChannels) continue;
        QCheckBox* box = window->channelBox(channel);
        // The click lands near the left edge, on the tick mark. The middle of a box stretched
        // wider than its text could miss the part that reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        ASSERT_FALSE(box->isChecked()) << ChannelName(channel).toStdString();
    }

    struct Report {
        int64_t t;
        uint8_t an1;
        uint16_t digital;
    } reports[] = {{1 * kSecond, 10, 0}, {3 * kSecond, 200, 1}, {5 * kSecond, 60, 0}, {8 * kSecond, 255, 1}};
    for (const Report& r : reports) Send(card, r.t, {r.an1, 7, 7, 7, 7, 7, 7, 7}, r.digital);
    nowUs = 9 * kSecond;
    // Send waits only for the stored sample, so the labels are awaited separately.
    ASSERT_TRUE(WaitFor([&] { return window->valueLabel(0)->text() == "255" && window->valueLabel(8)->text() == "1"; }));
    EXPECT_EQ(window->valueLabel(1)->text(), "7"); // a hidden channel keeps its value in the legend

    StripChart* chart = window->chart();
    const QImage image = chart->grab().toImage();
    const QRgb an1 = StripChart::channelColor(0).rgb();
    const QRgb in1 = StripChart::channelColor(kAnalogChannels).rgb();
    for (const Report& r : reports) {
        // The clock has not moved since the grab, so xOf and yOf give positions in the very view
        // that was painted.
        const int x = chart->xOf(r.t);
        EXPECT_EQ(image.pixel(x, chart->yOf(0, r.an1)), an1) << "An-1 " << int(r.an1) << " at t " << r.t;
        EXPECT_EQ(image.pixel(x, chart->yOf(kAnalogChannels, r.digital & 1)), in1) << "IN1 at t " << r.t;
    }
    // An-2 is hidden: its colour, and its steady 7, appear nowhere.
    const QRgb an2 = StripChart::channelColor(1).rgb();
    const QRect analog = chart->analogRect();
    int an2Pixels = 0;
    // The whole analog area is searched, not just the row for 7, so a stray line at another height
    // is found too.
    for (int y = analog.top(); y <= analog.bottom(); ++y)
        for (int x = analog.left(); x <= analog.right(); ++x) an2Pixels += image.pixel(x, y) == an2;
    EXPECT_EQ(an2Pixels, 0);

    // Shown again, it is drawn at 7.
    QCheckBox* box = window->channelBox(1);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    const QImage again = chart->grab().toImage();
    EXPECT_EQ(again.pixel(chart->xOf(5 * kSecond), chart->yOf(1, 7)), an2);
}

TEST_F(ScopeGui, AOneReportGlitchShowsAtTheLongestSpan)
{
    auto card = bus.plug(Card(3));
    Open();
    window->spanBox()->setFocus();
    // End selects the last entry of the list, the 600 s span.
    QTest::keyClick(window->spanBox(), Qt::Key_End);
    ASSERT_EQ(window->chart()->spanSeconds(), 600);
    // Reports 1 ms apart at 100, one of them at 250: at 10 minutes over a
    // few hundred pixels they all fall in one column.
    const int64_t start = 300 * kSecond;
    // On a plot 600 pixels wide, a column would cover 1 s, while these 40 reports cover 39 ms.
    for (int i = 0; i < 40; ++i)
        Send(card, start + i * 1000, {static_cast<uint8_t>(i == 17 ? 250 : 100), 0, 0, 0, 0, 0, 0, 0});
    nowUs = start + 60 * kSecond;
    StripChart* chart = window->chart();
    const QImage image = chart->grab().toImage();
    const int x = chart->xOf(start + 17 * 1000);
    // Columns count from the left edge of the plot, hence the subtraction. The bound is 10 and not
    // 40 because a column border may fall among the reports; it still proves that many were
    // merged.
    EXPECT_GT(chart->prepare().column(x - chart->plotRect().left()).count, 10u);
    // The peak itself must be drawn: a mean of all 40 would be (39 * 100 + 250) / 40, about 104,
    // and would hide the glitch.
    EXPECT_EQ(image.pixel(x, chart->yOf(0, 250)), StripChart::channelColor(0).rgb());
}

TEST_F(ScopeGui, ALiveChartMovedOnDrawsWhatAWholeRedrawDraws)
{
    // Live, each frame moves the last picture left and draws only the
    // newest columns: after many such frames the picture must be the one a
    // whole redraw gives.
    auto card = bus.plug(Card(3));
    Open();
    StripChart* chart = window->chart();
    for (int i = 0; i < 60; ++i) {
        // The values jump by 53 and wrap at 256 (0, 53, 106, 159, 212, 9), and An-2 mirrors them,
        // so the traces make long strokes that cross. A column shifted or left out then shows up
        // as differing pixels.
        const auto v = static_cast<uint8_t>((i * 53) % 256);
        Send(card, 1 * kSecond + i * 137'000, {v, static_cast<uint8_t>(255 - v), 9, 9, 9, 9, 9, 9},
             static_cast<uint16_t>(i % 7 == 0 ? 0x3FF : 0));
        nowUs += 61'000;
        // repaint() paints at once, where update() could merge several requests. Each report thus
        // gets a frame of its own, 137 ms after the one before.
        chart->repaint();
    }
    const QImage moved = chart->grab().toImage();
    chart->setChannelVisible(0, true); // changes nothing shown, but calls for a whole redraw
    const QImage whole = chart->grab().toImage();
    const QRect plot = chart->plotRect();
    // Differences are counted so that a failure gives one number instead of a message per pixel.
    int differing = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        for (int x = plot.left(); x <= plot.right(); ++x) differing += moved.pixel(x, y) != whole.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(ScopeGui, TheCardListFollowsPlugAndUnplugAndTheChartWaitsForItsCard)
{
    auto three = bus.plug(Card(3));
    Open();
    EXPECT_EQ(Entries(), QStringList{"3"});
    auto seven = bus.plug(Card(7));
    ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList({"3", "7"}); })) << Entries().join(",").toStdString();
    EXPECT_EQ(window->cardBox()->currentText(), "3");

    Send(three, 2 * kSecond, {1, 2, 3, 4, 5, 6, 7, 8});
    bus.unplug(seven);
    ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList{"3"}; }));
    EXPECT_TRUE(window->chart()->live());

    // The shown card goes: the chart stops and says so.
    nowUs = 3 * kSecond;
    bus.unplug(three);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    // Card 7 left the list when it was unplugged, but the shown card keeps its entry, so the
    // choice survives until it returns.
    EXPECT_EQ(Entries(), QStringList{"3 (not plugged in)"});
    EXPECT_FALSE(window->chart()->live());
    EXPECT_TRUE(window->status()->text().contains("Card 3 was unplugged at 3.000 s")) << window->status()->text().toStdString();

    // Another card's reports do not enter; card 3's do when it is back.
    auto sevenAgain = bus.plug(Card(7));
    ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList({"7", "3 (not plugged in)"}); }));
    sevenAgain->sendInput(Report({99, 0, 0, 0, 0, 0, 0, 0}));
    // Send would fail here, as it waits for a new sample and this report must not make one.
    // Waiting until the device's report was read shows that it had its chance to enter.
    ASSERT_TRUE(WaitFor([&] { return sevenAgain->reportsRead() == 1; }));
    auto threeAgain = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    EXPECT_EQ(Entries(), QStringList({"7", "3"}));
    EXPECT_EQ(window->cardBox()->currentText(), "3");
    EXPECT_TRUE(window->chart()->live());
    Send(threeAgain, 6 * kSecond, {50, 0, 0, 0, 0, 0, 0, 0});
    // The two are card 3's reports at 2 s and 6 s; the 99 from card 7 is not among them.
    ASSERT_EQ(window->samples().size(), 2u);
    EXPECT_EQ(window->samples().at(0).analog[0], 1);
    EXPECT_EQ(window->samples().at(1).analog[0], 50);
    EXPECT_TRUE(window->samples().at(1).afterBreak); // the trace does not bridge the gap

    // Picking card 7 shows it from its next report on.
    Pick(window->cardBox(), 0);
    EXPECT_EQ(window->shownCard(), std::optional<uint16_t>(7));
    // Choosing another card empties the ring, so samples of two cards do not mix in one trace.
    EXPECT_TRUE(window->samples().empty());
    Send(sevenAgain, 7 * kSecond, {77, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->samples().newest().analog[0], 77);

    // The scope never wrote to any card.
    for (const auto& device : {three, seven, sevenAgain, threeAgain}) EXPECT_EQ(device->writeAttempts(), 0u);
}

// A report read just after the system's queue of the node was full may
// follow reports dropped there: the trace breaks before it, as at a loss of
// the ring, and the status line counts such reports.
TEST_F(ScopeGui, AReportAfterTheSystemsFullQueueBreaksTheTraceAndIsCounted)
{
    auto card = bus.plug(Card(3));
    Open();
    Send(card, 1 * kSecond, {10, 7, 7, 7, 7, 7, 7, 7});
    Send(card, 2 * kSecond, {10, 7, 7, 7, 7, 7, 7, 7});
    EXPECT_EQ(window->queueFullReports(), 0u);
    EXPECT_FALSE(window->status()->text().contains("lost")) << window->status()->text().toStdString();

    // A frame drawn before the report comes holds An-1 at 10 up to its now.
    nowUs = 4 * kSecond;
    WaitTwoFrames();
    card->sendInputAfterFullQueue(Report({200, 7, 7, 7, 7, 7, 7, 7}));
    ASSERT_TRUE(WaitFor([&] { return window->samples().pushed() == 3; }));
    Send(card, 6 * kSecond, {60, 7, 7, 7, 7, 7, 7, 7});
    nowUs = 7 * kSecond;
    ASSERT_EQ(window->samples().size(), 4u);
    EXPECT_FALSE(window->samples().at(1).afterBreak);
    EXPECT_TRUE(window->samples().at(2).afterBreak);
    EXPECT_FALSE(window->samples().at(3).afterBreak);
    EXPECT_EQ(window->queueFullReports(), 1u);
    EXPECT_EQ(window->lostReports(), 0u);
    EXPECT_TRUE(window->status()->text().contains(
        "Card 3: reports may have been lost in the system's queue before 1 report (the scope's reader fell behind)."))
        << window->status()->text().toStdString();

    // Drawn so: An-1 holds 10 from 2 s only up to the break, and holds 200
    // from 4 s to the next report.
    WaitTwoFrames();
    StripChart* chart = window->chart();
    const QImage image = chart->grab().toImage();
    const QRgb an1 = StripChart::channelColor(0).rgb();
    EXPECT_NE(image.pixel(chart->xOf(3 * kSecond), chart->yOf(0, 10)), an1);
    EXPECT_EQ(image.pixel(chart->xOf(5 * kSecond), chart->yOf(0, 200)), an1);
    EXPECT_EQ(card->writeAttempts(), 0u);
}

TEST_F(ScopeGui, ACardAskedForWaitsUntilItIsPluggedIn)
{
    auto three = bus.plug(Card(3));
    ScopeOptions options;
    options.card = 9;
    Open(options);
    // Card 3 is present but is not taken in place of the card asked for.
    EXPECT_EQ(Entries(), QStringList({"3", "9 (not plugged in)"}));
    EXPECT_TRUE(window->status()->text().contains("Waiting for card 9")) << window->status()->text().toStdString();
    auto nine = bus.plug(Card(9));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    Send(nine, 2 * kSecond, {9, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->samples().newest().analog[0], 9);
}

TEST_F(ScopeGui, ARecordingHoldsEveryReportAndGoesOnThroughAnUnplugAndAReturn)
{
    auto card = bus.plug(Card(3));
    Open();
    const std::string path = TempPath("run.csv");
    nowUs = 10 * kSecond;
    ASSERT_TRUE(window->startRecording(QString::fromStdString(path)));
    Send(card, 10 * kSecond + 50'000, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F);
    Send(card, 11 * kSecond, {0, 0, 0, 0, 0, 0, 0, 255}, 0x001);
    Send(card, 11 * kSecond + 1'000, {1, 1, 1, 1, 1, 1, 1, 1}, 0x3FF);
    const std::string header = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10\n";
    const std::string before = header +
                               "0.050,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\n"
                               "1.000,3,0,0,0,0,0,0,0,255,1,0,0,0,0,0,0,0,0,0\n"
                               "1.001,3,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n"
                               "2.345,3,,,,,,,,,,,,,,,,,,\n";
    nowUs = 12 * kSecond + 345'000;
    bus.unplug(card);
    // The marker reaches the file at once, and the recording goes on. (wall
    // is the session's stamp of each report, and the moment of a marker: the
    // time of day, in order.)
    ASSERT_TRUE(WaitFor([&] { return WithoutWallColumn(ReadFile(path)).text == before; })) << ReadFile(path);
    EXPECT_TRUE(window->recording());
    EXPECT_TRUE(window->status()->text().contains("Card 3 unplugged at 12.345 s: the recording goes on"))
        << window->status()->text().toStdString();

    // Another card with another number changes nothing in the file.
    auto other = bus.plug(Card(7));
    nowUs = 13 * kSecond;
    auto back = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    other->sendInput(Report({7, 7, 7, 7, 7, 7, 7, 7}, 0));
    Send(back, 13 * kSecond + 500'000, {2, 4, 6, 8, 10, 12, 14, 16}, 0x002);
    // Gone again before its first report, back again: both marked.
    nowUs = 14 * kSecond;
    bus.unplug(back);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    nowUs = 15 * kSecond;
    back = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    nowUs = 16 * kSecond;
    bus.unplug(back);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    nowUs = 17 * kSecond;
    back = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    Send(back, 17 * kSecond + 250'000, {3, 3, 3, 3, 3, 3, 3, 3}, 0);
    nowUs = 18 * kSecond;
    window->stopRecording();
    const std::string expected = before +
                                 "3.000,3,,,,,,,,,,,,,,,,,,\n"
                                 "3.500,3,2,4,6,8,10,12,14,16,0,1,0,0,0,0,0,0,0,0\n"
                                 "4.000,3,,,,,,,,,,,,,,,,,,\n"
                                 "5.000,3,,,,,,,,,,,,,,,,,,\n"
                                 "6.000,3,,,,,,,,,,,,,,,,,,\n"
                                 "7.000,3,,,,,,,,,,,,,,,,,,\n"
                                 "7.250,3,3,3,3,3,3,3,3,3,0,0,0,0,0,0,0,0,0,0\n";
    const auto taken = WithoutWallColumn(ReadFile(path));
    EXPECT_EQ(taken.text, expected);
    EXPECT_EQ(taken.walls.size(), 11u);
    EXPECT_TRUE(taken.wallsAreNow());
    EXPECT_TRUE(window->status()->text().contains("Recording ended: 11 rows in " + QString::fromStdString(path)))
        << window->status()->text().toStdString();

    // The recordings' reader tells the markers apart.
    std::string error;
    const auto rows = inputs_csv::parseRows(ReadFile(path), error);
    ASSERT_TRUE(rows.has_value()) << error;
    std::string kinds;
    for (const auto& row : *rows) kinds += row.unplugged ? 'U' : row.returned ? 'R' : '.';
    EXPECT_EQ(kinds, "...UR.URUR.");
}

TEST_F(ScopeGui, AFileThatCannotBeWrittenIsReportedAndTheScopeGoesOn)
{
    auto card = bus.plug(Card(3));
    Open();
    // Only a recording that ran and was lost tells the program (which says
    // it on stderr); one that could not start is startRecording's false.
    QSignalSpy lost(window.get(), &ScopeWindow::recordingLost);
    EXPECT_FALSE(window->startRecording(QString::fromStdString(TempPath("missing/run.csv"))));
    EXPECT_TRUE(window->status()->text().contains("No such file or directory"))
        << window->status()->text().toStdString();
    EXPECT_FALSE(window->recording());
    // The chart goes on.
    Send(card, 1 * kSecond, {42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->samples().newest().analog[0], 42);

#ifndef _WIN32
    // A full device and a disk that fills up: Linux's /dev/full and a file
    // size limit stand for them (Windows has neither).
    EXPECT_FALSE(window->startRecording("/dev/full"));
    EXPECT_TRUE(window->status()->text().contains("No space left on device")) << window->status()->text().toStdString();

    // A disk that fills up during the recording: a file size limit stands
    // for it. The recording stops with the reason, the rows before stay.
    const std::string path = TempPath("full.csv");
    ASSERT_TRUE(window->startRecording(QString::fromStdString(path)));
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{}, limit{};
    getrlimit(RLIMIT_FSIZE, &old);
    limit = old;
    limit.rlim_cur = 600;
    setrlimit(RLIMIT_FSIZE, &limit);
    int sent = 0;
    while (window->recording() && sent < 500) {
        Send(card, 2 * kSecond + sent * 1000, {1, 2, 3, 4, 5, 6, 7, 8});
        ++sent;
        QTest::qWait(1); // lets the frame timer flush when it is due
    }
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(window->recording());
    EXPECT_TRUE(window->status()->text().contains("File too large")) << window->status()->text().toStdString();
    ASSERT_EQ(lost.count(), 1);
    const QString why = lost.at(0).at(0).toString();
    EXPECT_TRUE(why.startsWith("Recording stopped: cannot write") && why.contains("File too large") &&
                window->status()->text().contains(why))
        << why.toStdString();
    const std::string text = ReadFile(path);
    EXPECT_LE(text.size(), 600u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("t,card,", 0), 0u);
    // The chart goes on.
    Send(card, 5 * kSecond, {43, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->samples().newest().analog[0], 43);
#endif
}

TEST_F(ScopeGui, PauseFreezesTheChartAndResumeFollowsAgain)
{
    auto card = bus.plug(Card(3));
    Open();
    Send(card, 2 * kSecond, {10, 0, 0, 0, 0, 0, 0, 0});
    nowUs = 4 * kSecond;
    QTest::mouseClick(window->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(window->chart()->live());
    EXPECT_EQ(window->pauseButton()->text(), "Resume");
    StripChart* chart = window->chart();
    // prepare() brings the view up to the clock before xOf is asked. It is repeated after each
    // change, so that an old view cannot make the comparison pass.
    chart->prepare();
    const int xPaused = chart->xOf(2 * kSecond);
    // Time passes and reports come: the view stands, the reports are kept.
    nowUs = 7 * kSecond;
    // Send itself proves that a paused window still takes reports, since it fails if the sample is
    // not stored.
    Send(card, 7 * kSecond, {20, 0, 0, 0, 0, 0, 0, 0});
    chart->prepare();
    EXPECT_EQ(chart->xOf(2 * kSecond), xPaused);
    EXPECT_EQ(window->samples().size(), 2u);
    QTest::mouseClick(window->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(chart->live());
    chart->prepare();
    EXPECT_LT(chart->xOf(2 * kSecond), xPaused); // scrolled on by 3 s
    const QImage image = chart->grab().toImage();
    EXPECT_EQ(image.pixel(chart->xOf(7 * kSecond), chart->yOf(0, 20)), StripChart::channelColor(0).rgb());
}

TEST_F(ScopeGui, TheCursorReadoutGivesTheTimeAndTheValuesUnderTheMouse)
{
    auto card = bus.plug(Card(3));
    Open();
    Send(card, 2 * kSecond, {11, 22, 33, 44, 55, 66, 77, 88}, 0x201);
    Send(card, 6 * kSecond, {200, 0, 0, 0, 0, 0, 0, 0}, 0);
    nowUs = 8 * kSecond;
    StripChart* chart = window->chart();
    chart->prepare();
    const int width = window->width();
    const QPoint at(chart->xOf(4 * kSecond), chart->analogRect().center().y());
    QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    const QString text = window->readout()->text();
    // The readout's line, wider than the window's minimum, must not widen
    // the window: its layout applied as it would be at the next event.
    window->layout()->activate();
    QApplication::processEvents();
    EXPECT_EQ(window->width(), width);
    EXPECT_LE(window->minimumSizeHint().width(), width);
    EXPECT_TRUE(text.contains("report at 2.000 s")) << text.toStdString();
    EXPECT_TRUE(text.contains("An-1 11  An-2 22")) << text.toStdString();
    EXPECT_TRUE(text.contains("IN1 1  IN2 0")) << text.toStdString();
    EXPECT_TRUE(text.contains("IN10 1")) << text.toStdString();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_TRUE(window->readout()->text().isEmpty());
}

TEST_F(ScopeGui, TheChartIsSavedAsPng)
{
    auto card = bus.plug(Card(3));
    Open();
    Send(card, 2 * kSecond, {128, 0, 0, 0, 0, 0, 0, 0});
    const std::string path = TempPath("chart.png");
    ASSERT_TRUE(window->saveChartPng(QString::fromStdString(path)));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(path), "PNG"));
    // The chart is in it, below the caption, beside the legend.
    const QSize chartSize = window->chart()->size() * window->chart()->devicePixelRatio();
    EXPECT_GT(saved.width(), chartSize.width());
    EXPECT_GT(saved.height(), chartSize.height());
    EXPECT_EQ(saved.text("Card"), "3");
    EXPECT_TRUE(saved.text("First report").startsWith("2.000 s (")) << saved.text("First report").toStdString();
    EXPECT_TRUE(saved.text("Last report").startsWith("2.000 s (")) << saved.text("Last report").toStdString();
    EXPECT_FALSE(window->saveChartPng(QString::fromStdString(TempPath("missing/chart.png"))));
    EXPECT_TRUE(window->status()->text().contains("cannot be written"));
}

TEST_F(ScopeGui, TheWheelZoomsAboutThePointer)
{
    auto card = bus.plug(Card(3));
    Open();
    for (int i = 0; i <= 100; ++i) Feed(1 * kSecond + i * 100'000, {static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0});
    StripChart* chart = window->chart();
    chart->prepare();
    const QRect plot = chart->plotRect();
    const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
    const int64_t under = chart->timeAt(at.x());

    Wheel(at, 240); // two notches in: half the span
    EXPECT_EQ(window->view().spanUs(), 5 * kSecond);
    EXPECT_FALSE(window->view().live()) << "zoomed in about a point in the past";
    EXPECT_EQ(window->spanBox()->currentIndex(), -1);
    EXPECT_EQ(window->spanBox()->placeholderText(), "5 s");
    chart->prepare();
    EXPECT_LE(std::abs(chart->timeAt(at.x()) - under), chart->prepare().columnUs()) << "the time under the pointer stays";

    Wheel(at, -240); // and out again: the span of the list
    EXPECT_EQ(window->view().spanUs(), 10 * kSecond);
    EXPECT_EQ(window->spanBox()->currentText(), "10 s");
    chart->prepare();
    EXPECT_LE(std::abs(chart->timeAt(at.x()) - under), chart->prepare().columnUs());

    // Far in, to a few reports across the chart: the report under the
    // pointer is drawn at its value, and still under it.
    for (int i = 0; i < 8; ++i) Wheel(at, 120);
    EXPECT_EQ(window->view().spanUs(), 625'000) << "eight notches: a sixteenth";
    chart->prepare();
    const InputSample* report = window->samples().lastAtOrBefore(under);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(chart->grab().toImage().pixel(chart->xOf(report->timeUs), chart->yOf(0, report->analog[0])),
              StripChart::channelColor(0).rgb());
    EXPECT_LE(std::abs(chart->timeAt(at.x()) - under), 2 * chart->prepare().columnUs() + 10 * kSecond / plot.width());
}

TEST_F(ScopeGui, AOneReportGlitchShowsAtEveryZoom)
{
    auto card = bus.plug(Card(3));
    Open();
    // Reports 1 ms apart at 100 for 20 s, one of them at 250.
    const int64_t glitchAt = 12 * kSecond + 500;
    for (int64_t t = 1 * kSecond; t <= 21 * kSecond; t += 1000)
        Feed(t + 500, {static_cast<uint8_t>(t + 500 == glitchAt ? 250 : 100), 0, 0, 0, 0, 0, 0, 0});
    StripChart* chart = window->chart();
    const QRgb an1 = StripChart::channelColor(0).rgb();
    // From the longest span to the shortest, about the glitch.
    window->spanBox()->setCurrentIndex(window->spanBox()->findData(600));
    ASSERT_EQ(window->view().spanUs(), 600 * kSecond);
    int zooms = 0;
    for (;;) {
        chart->prepare();
        const int x = chart->xOf(glitchAt);
        ASSERT_TRUE(chart->plotRect().contains(x, chart->plotRect().center().y())) << window->view().spanUs();
        const QImage image = chart->grab().toImage();
        EXPECT_EQ(image.pixel(x, chart->yOf(0, 250)), an1) << "span " << window->view().spanUs() << " us";
        EXPECT_EQ(image.pixel(x, chart->yOf(0, 100)), an1) << "span " << window->view().spanUs() << " us";
        if (window->view().spanUs() == TimeView::kMinSpanUs) break;
        Wheel(QPoint(x, chart->plotRect().center().y()), 240);
        ++zooms;
    }
    EXPECT_GE(zooms, 15); // 10 min to 10 ms, halving
}

TEST_F(ScopeGui, ADragScrollsBackThroughTheRingAndEndReturnsToLive)
{
    auto card = bus.plug(Card(3));
    Open();
    // A minute of reports, An-1 counting the seconds.
    for (int i = 0; i <= 600; ++i) Feed(1 * kSecond + i * 100'000, {static_cast<uint8_t>(i / 10), 0, 0, 0, 0, 0, 0, 0});
    StripChart* chart = window->chart();
    chart->prepare();
    ASSERT_TRUE(window->view().live());
    const int64_t columnUs = chart->prepare().columnUs();
    const QRect plot = chart->plotRect();
    const QPoint from(plot.left() + 20, plot.center().y());

    // Dragging right brings earlier times in: 200 pixels back.
    const int64_t endBefore = window->view().endUs(nowUs);
    Drag(from, from + QPoint(200, 0));
    ASSERT_FALSE(window->view().live());
    EXPECT_EQ(window->view().endUs(nowUs), endBefore - 200 * columnUs);
    EXPECT_EQ(window->pauseButton()->text(), "Resume");
    EXPECT_FALSE(chart->live());
    // What was scrolled back to is drawn.
    const int64_t shownEnd = window->view().endUs(nowUs);
    chart->prepare();
    const InputSample* back = window->samples().lastAtOrBefore(shownEnd - 3 * kSecond);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(chart->grab().toImage().pixel(chart->xOf(back->timeUs), chart->yOf(0, back->analog[0])),
              StripChart::channelColor(0).rgb());

    // New reports come, the view stays where it was put; they are kept.
    Feed(62 * kSecond, {99, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->view().endUs(nowUs), shownEnd);

    // Paused too, the keys scroll: Left a tenth of the span back, Page Down a span on.
    chart->setFocus();
    QTest::keyClick(chart, Qt::Key_Left);
    EXPECT_EQ(window->view().endUs(nowUs), shownEnd - 1 * kSecond);
    QTest::keyClick(chart, Qt::Key_Home);
    EXPECT_EQ(window->view().startUs(nowUs), 1 * kSecond) << "the oldest report";
    QTest::keyClick(chart, Qt::Key_PageDown);
    EXPECT_EQ(window->view().startUs(nowUs), 11 * kSecond);

    // End returns to live: the right edge is now again, and follows it.
    QTest::keyClick(chart, Qt::Key_End);
    EXPECT_TRUE(window->view().live());
    EXPECT_TRUE(chart->live());
    EXPECT_EQ(window->pauseButton()->text(), "Pause");
    Feed(63 * kSecond, {200, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(chart->prepare().lastColumn(), chart->prepare().columnOf(63 * kSecond));
    EXPECT_EQ(chart->grab().toImage().pixel(chart->xOf(63 * kSecond), chart->yOf(0, 200)), StripChart::channelColor(0).rgb());

    // Dragging forward past now also goes live; Resume does after a pause.
    Drag(from, from + QPoint(50, 0));
    ASSERT_FALSE(window->view().live());
    Drag(from + QPoint(50, 0), from - QPoint(200, 0));
    EXPECT_TRUE(window->view().live());
    QTest::mouseClick(window->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(window->view().live());
    QTest::mouseClick(window->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(window->view().live());
    EXPECT_EQ(card->writeAttempts(), 0u);
}

TEST_F(ScopeGui, TwoCursorsGiveEachShownChannelsValuesAndTheirDifference)
{
    auto card = bus.plug(Card(3));
    Open();
    Feed(2 * kSecond, {11, 22, 0, 0, 0, 0, 0, 0}, 0x001);
    Feed(4 * kSecond, {200, 5, 0, 0, 0, 0, 0, 0}, 0x002);
    nowUs = 8 * kSecond;
    // An-2 hidden: no readings for it.
    QCheckBox* an2 = window->channelBox(1);
    QTest::mouseClick(an2, Qt::LeftButton, {}, QPoint(4, an2->height() / 2));
    ASSERT_FALSE(an2->isChecked());
    StripChart* chart = window->chart();
    chart->prepare();
    const int y = chart->analogRect().center().y();
    const int width = window->width(), narrowest = window->minimumSizeHint().width();

    // A click places A, a right-click B, each at the time under the mouse.
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(chart->xOf(3 * kSecond), y));
    QTest::mouseClick(chart, Qt::RightButton, {}, QPoint(chart->xOf(5 * kSecond), y));
    ASSERT_TRUE(window->cursor(0) && window->cursor(1));
    EXPECT_LE(std::abs(*window->cursor(0) - 3 * kSecond), chart->prepare().columnUs());
    EXPECT_LE(std::abs(*window->cursor(1) - 5 * kSecond), chart->prepare().columnUs());

    const auto cell = [&](ScopeWindow::LegendColumn column, int channel) {
        return window->legendCell(column, channel)->text().toStdString();
    };
    struct Expected {
        int channel;
        const char *a, *b, *difference;
    } expected[] = {
        {0, "11", "200", "+189"},
        {1, "–", "–", "–"}, // hidden
        {kAnalogChannels, "1", "0", "−1"},
        {kAnalogChannels + 1, "0", "1", "+1"},
        {kAnalogChannels + 2, "0", "0", "0"},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(cell(ScopeWindow::LegendAtA, e.channel), e.a) << ChannelName(e.channel).toStdString();
        EXPECT_EQ(cell(ScopeWindow::LegendAtB, e.channel), e.b) << ChannelName(e.channel).toStdString();
        EXPECT_EQ(cell(ScopeWindow::LegendDifference, e.channel), e.difference) << ChannelName(e.channel).toStdString();
    }

    // At exact times, the line gives them and the time between.
    window->placeCursor(0, 2'500'000);
    window->placeCursor(1, 4'750'000);
    const QString line = window->measureLine()->text();
    EXPECT_TRUE(line.contains("A 2.500 s")) << line.toStdString();
    EXPECT_TRUE(line.contains("B 4.750 s")) << line.toStdString();
    EXPECT_TRUE(line.contains("B−A 2.250 s")) << line.toStdString();
    // The cursors are drawn where they are.
    const QImage image = chart->grab().toImage();
    EXPECT_EQ(image.pixel(chart->xOf(2'500'000), chart->analogRect().top() + 30), QColor(200, 0, 160).rgb());

    // Before the first report A has nothing to read; Escape takes both away.
    window->placeCursor(0, 1 * kSecond);
    EXPECT_EQ(cell(ScopeWindow::LegendAtA, 0), "–");
    EXPECT_EQ(cell(ScopeWindow::LegendDifference, 0), "–");
    EXPECT_EQ(cell(ScopeWindow::LegendAtB, 0), "200");
    chart->setFocus();
    QTest::keyClick(chart, Qt::Key_Escape);
    EXPECT_FALSE(window->cursor(0) || window->cursor(1));
    EXPECT_EQ(cell(ScopeWindow::LegendAtB, 0), "–");
    // The readouts filled in and emptied again without moving the window's edges.
    QApplication::processEvents();
    EXPECT_EQ(window->width(), width);
    EXPECT_EQ(window->minimumSizeHint().width(), narrowest);
}

TEST_F(ScopeGui, TheStatisticsFollowTheSpanShown)
{
    auto card = bus.plug(Card(3));
    Open();
    // An-1 at 10 from 1 s to 5 s, then at 200 to 9 s; IN1 on in the second part.
    for (int i = 0; i < 80; ++i)
        Feed(1 * kSecond + i * 100'000, {static_cast<uint8_t>(i < 40 ? 10 : 200), 0, 0, 0, 0, 0, 0, 0},
             static_cast<uint16_t>(i < 40 ? 0 : 1));
    nowUs = 10 * kSecond;
    const int in1 = kAnalogChannels;
    const auto stats = [&](int channel) {
        return window->legendCell(ScopeWindow::LegendMin, channel)->text() + " " +
               window->legendCell(ScopeWindow::LegendMax, channel)->text() + " " +
               window->legendCell(ScopeWindow::LegendMean, channel)->text();
    };
    ASSERT_TRUE(WaitFor([&] { return stats(0) == "10 200 105.0"; })) << stats(0).toStdString();
    EXPECT_EQ(stats(in1), "0 1 0.50");
    EXPECT_TRUE(window->measureLine()->text().contains("80 reports")) << window->measureLine()->text().toStdString();

    // Zoomed in on the first part, only its reports count.
    StripChart* chart = window->chart();
    chart->prepare();
    QWheelEvent wheel(QPointF(chart->xOf(2 * kSecond), chart->analogRect().center().y()), QPointF(), QPoint(),
                      QPoint(0, 480), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    ASSERT_EQ(window->view().spanUs(), 2'500'000);
    ASSERT_LT(window->view().endUs(nowUs), 5 * kSecond);
    ASSERT_TRUE(WaitFor([&] { return stats(0) == "10 10 10.0"; })) << stats(0).toStdString();
    EXPECT_EQ(stats(in1), "0 0 0.00");

    // Back to live and to 10 s, and on: the span moves past the first part.
    window->setPaused(false);
    window->spanBox()->setCurrentIndex(window->spanBox()->findData(10));
    ASSERT_EQ(window->view().spanUs(), 10 * kSecond);
    for (int i = 0; i < 40; ++i) Feed(11 * kSecond + i * 100'000, {100, 0, 0, 0, 0, 0, 0, 0}, 1);
    nowUs = 18 * kSecond;
    ASSERT_TRUE(WaitFor([&] { return window->legendCell(ScopeWindow::LegendMin, 0)->text() == "100"; }))
        << stats(0).toStdString();
    EXPECT_EQ(window->legendCell(ScopeWindow::LegendMax, 0)->text(), "200");
    // A hidden channel has none.
    QCheckBox* box = window->channelBox(in1);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    ASSERT_TRUE(WaitFor([&] { return stats(in1) == "– – –"; })) << stats(in1).toStdString();
}

TriggerSettings In3Rising(int pre, TriggerMode mode)
{
    TriggerSettings settings;
    settings.channel = kAnalogChannels + 2;
    settings.edge = TriggerEdge::Rising;
    settings.preTriggerPercent = pre;
    settings.mode = mode;
    return settings;
}

class ScopeTrigger : public ScopeGui, public testing::WithParamInterface<int> {};

TEST_P(ScopeTrigger, ASingleTriggerFreezesTheChartWithTheEventAtItsPlace)
{
    const int pre = GetParam();
    auto card = bus.plug(Card(3));
    ScopeOptions options;
    options.trigger = In3Rising(pre, TriggerMode::Single);
    Open(options);
    EXPECT_EQ(window->trigger().state(), Trigger::State::Armed);
    EXPECT_EQ(window->triggerInputBox()->currentText(), "IN3");
    // Reports every 10 ms from 1 s to 40 s; IN3 goes high at 20 s for one report only.
    const int64_t event = 20 * kSecond;
    for (int64_t t = 1 * kSecond; t <= 40 * kSecond; t += 10'000)
        Feed(t, {static_cast<uint8_t>(t / kSecond), 0, 0, 0, 0, 0, 0, 0}, static_cast<uint16_t>(t == event ? 0x004 : 0));
    ASSERT_EQ(window->trigger().state(), Trigger::State::Stopped);
    EXPECT_EQ(window->trigger().completed()->eventUs, event);
    EXPECT_TRUE(WaitFor([&] { return window->triggerState()->text().contains("Stopped: IN3 rising at 20.000 s"); }))
        << window->triggerState()->text().toStdString();

    StripChart* chart = window->chart();
    EXPECT_FALSE(chart->live());
    EXPECT_EQ(window->view().spanUs(), 10 * kSecond);
    chart->prepare();
    const QRect plot = chart->plotRect();
    const int expectedX = plot.left() + (plot.width() - 1) * pre / 100;
    EXPECT_LE(std::abs(chart->xOf(event) - expectedX), 1) << "pre-trigger " << pre << " %";
    const QImage image = chart->grab().toImage();
    EXPECT_EQ(image.pixel(chart->xOf(event), chart->yOf(kAnalogChannels + 2, 1)),
              StripChart::channelColor(kAnalogChannels + 2).rgb());

    // More reports and time: the chart stays; arming again waits for the next.
    Feed(41 * kSecond, {41, 0, 0, 0, 0, 0, 0, 0}, 0x004);
    chart->prepare();
    EXPECT_LE(std::abs(chart->xOf(event) - expectedX), 1);
    QTest::mouseClick(window->armButton(), Qt::LeftButton);
    EXPECT_EQ(window->trigger().state(), Trigger::State::Armed);
    EXPECT_EQ(card->writeAttempts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PreTrigger, ScopeTrigger, testing::Values(0, 30, 100));

TEST_F(ScopeGui, NormalShowsEachNewCaptureAndAutoRunsLiveWhenNoneComes)
{
    auto card = bus.plug(Card(3));
    Open();
    EXPECT_EQ(window->trigger().state(), Trigger::State::Off);
    // Armed from the window: IN3, rising, normal by default.
    // (The list is long for a popup offscreen: the keys pick from it.)
    window->triggerInputBox()->setFocus();
    for (int i = 0; i < kAnalogChannels + 2 + 1; ++i) QTest::keyClick(window->triggerInputBox(), Qt::Key_Down);
    ASSERT_EQ(window->trigger().state(), Trigger::State::Armed);
    EXPECT_EQ(window->trigger().settings().mode, TriggerMode::Normal);
    EXPECT_EQ(window->trigger().settings().channel, kAnalogChannels + 2);

    // Waiting, the chart is live.
    for (int64_t t = 1 * kSecond; t < 12 * kSecond; t += 100'000) Feed(t, {0, 0, 0, 0, 0, 0, 0, 0}, 0);
    EXPECT_TRUE(window->chart()->live());
    const auto pulse = [&](int64_t from, int64_t to, int64_t high) {
        for (int64_t t = from; t < to; t += 100'000) Feed(t, {0, 0, 0, 0, 0, 0, 0, 0}, static_cast<uint16_t>(t == high ? 4 : 0));
    };
    pulse(12 * kSecond, 20 * kSecond, 15 * kSecond); // capture 10..20 s, complete at the first report after 20 s
    pulse(20 * kSecond, 30 * kSecond, 27 * kSecond);
    ASSERT_TRUE(window->trigger().completed());
    EXPECT_EQ(window->trigger().completed()->eventUs, 15 * kSecond);
    EXPECT_EQ(window->view().endUs(nowUs), 20 * kSecond);
    pulse(30 * kSecond, 40 * kSecond, -1);
    EXPECT_EQ(window->trigger().completed()->eventUs, 27 * kSecond) << "the next capture replaced it";
    EXPECT_EQ(window->view().endUs(nowUs), 32 * kSecond);
    // Normal holds it however long nothing comes.
    nowUs = 90 * kSecond;
    WaitTwoFrames();
    EXPECT_EQ(window->view().endUs(nowUs), 32 * kSecond);

    // Auto: a span after its capture with no other, the chart is live again.
    ScopeOptions options;
    options.trigger = In3Rising(50, TriggerMode::Auto);
    window->armTrigger(options.trigger);
    pulse(90 * kSecond, 102 * kSecond, 95 * kSecond);
    ASSERT_TRUE(window->trigger().completed());
    EXPECT_FALSE(window->view().live());
    // Complete at 100 s: held until 110 s.
    nowUs = 109'500'000;
    WaitTwoFrames();
    EXPECT_FALSE(window->view().live()) << "within a span of the capture";
    nowUs = 110 * kSecond;
    ASSERT_TRUE(WaitFor([&] { return window->view().live(); }));
    EXPECT_TRUE(window->chart()->live());
}

TEST_F(ScopeGui, ARecordingStartedArmedHoldsTheTriggeredSpanOnly)
{
    auto card = bus.plug(Card(3));
    ScopeOptions options;
    options.trigger = In3Rising(25, TriggerMode::Single);
    Open(options);
    const std::string path = TempPath("triggered.csv");
    nowUs = 0;
    ASSERT_TRUE(window->startRecording(QString::fromStdString(path)));
    EXPECT_TRUE(window->status()->text().contains("Recording the triggered spans of card 3"))
        << window->status()->text().toStdString();
    // A report every 100 ms, An-1 counting them; IN3 goes high at 30 s.
    int count = 0;
    for (int64_t t = 1 * kSecond; t <= 60 * kSecond; t += 100'000)
        Feed(t, {static_cast<uint8_t>(count++ % 256), 0, 0, 0, 0, 0, 0, 0}, static_cast<uint16_t>(t >= 30 * kSecond ? 4 : 0));
    ASSERT_FALSE(window->recording()) << "a single trigger's recording ends with its span";
    std::istringstream text(ReadFile(path));
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(text, line)) rows.push_back(line);
    // The header, then 27.5 s to 37.5 s, both ends included.
    ASSERT_EQ(rows.size(), 1u + 101u);
    EXPECT_EQ(rows[0].rfind("t,card,an1", 0), 0u);
    EXPECT_EQ(rows[1].substr(0, 9), "27.500,3,");
    EXPECT_EQ(rows.back().substr(0, 9), "37.500,3,");
    // The event's row: IN3 on from it on, off before.
    const auto in3 = [](const std::string& row) {
        size_t at = 0;
        for (int comma = 0; comma < 12; ++comma) at = row.find(',', at) + 1;
        return row[at];
    };
    EXPECT_EQ(in3(rows[25]), '0'); // 29.900 s
    EXPECT_EQ(rows[26].substr(0, 7), "30.000,");
    EXPECT_EQ(in3(rows[26]), '1');
    EXPECT_TRUE(window->status()->text().contains("Recording ended with the triggered span: 101 rows"))
        << window->status()->text().toStdString();
}

// A triggered recording holds the markers that fall in its spans, in time
// order with the rows, and none from outside them.
TEST_F(ScopeGui, ATriggeredRecordingKeepsTheMarkersWithinItsSpans)
{
    auto card = bus.plug(Card(3));
    ScopeOptions options;
    options.trigger = In3Rising(50, TriggerMode::Normal);
    options.spanSeconds = 10;
    Open(options);
    const std::string path = TempPath("triggered.csv");
    nowUs = 0;
    ASSERT_TRUE(window->startRecording(QString::fromStdString(path)));
    const auto feed = [&](int64_t from, int64_t to, int64_t high) {
        for (int64_t t = from; t < to; t += kSecond) Send(card, t, {1, 0, 0, 0, 0, 0, 0, 0}, static_cast<uint16_t>(t >= high ? 4 : 0));
    };
    // Away from 2.5 s to 3.5 s and from 40.5 s to 41.5 s; events at 6 s and at 60 s.
    feed(1 * kSecond, 3 * kSecond, 100 * kSecond);
    nowUs = 2'500'000;
    bus.unplug(card);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    nowUs = 3'500'000;
    card = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    feed(4 * kSecond, 8 * kSecond, 6 * kSecond);
    feed(8 * kSecond, 12 * kSecond, 8 * kSecond); // completes the capture 1 s to 11 s at 12 s
    feed(12 * kSecond, 41 * kSecond, 100 * kSecond);
    nowUs = 40'500'000;
    bus.unplug(card);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    nowUs = 41'500'000;
    card = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    feed(42 * kSecond, 60 * kSecond, 100 * kSecond);
    feed(60 * kSecond, 67 * kSecond, 60 * kSecond); // capture 55 s to 65 s
    window->stopRecording();
    std::istringstream text(WithoutWallColumn(ReadFile(path)).text);
    std::vector<std::string> starts;
    std::string line;
    std::getline(text, line);
    while (std::getline(text, line)) starts.push_back(line.substr(0, line.find(',')) + (line.back() == ',' ? "M" : ""));
    const std::vector<std::string> expected = {"1.000", "2.000", "2.500M", "3.500M", "4.000", "5.000", "6.000", "7.000",
                                               "8.000", "9.000", "10.000", "11.000", "55.000", "56.000", "57.000",
                                               "58.000", "59.000", "60.000", "61.000", "62.000", "63.000", "64.000", "65.000"};
    EXPECT_EQ(starts, expected);
}

// The ring saved after the fact: the span shown (scrolled back here), and
// everything kept, with the card's unplug and return among the rows, t on
// the scope's clock as the chart shows it; a file that cannot be written says
// so.
TEST_F(ScopeGui, TheRingIsSavedAfterTheFactAsTheSpanShownOrAll)
{
    auto card = bus.plug(Card(3));
    ScopeOptions options;
    options.spanSeconds = 10;
    Open(options);
    for (int64_t t = 1 * kSecond; t <= 20 * kSecond; t += kSecond) Send(card, t, {static_cast<uint8_t>(t / kSecond)}, 0);
    nowUs = 20'500'000;
    bus.unplug(card);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    nowUs = 21 * kSecond;
    card = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    for (int64_t t = 22 * kSecond; t <= 30 * kSecond; t += kSecond) Send(card, t, {static_cast<uint8_t>(t / kSecond)}, 0);
    EXPECT_EQ(window->saveDataButton()->menu()->actions().size(), 5);

    const auto starts = [&](const std::string& path) {
        std::istringstream lines(WithoutWallColumn(ReadFile(path)).text);
        std::string line, text;
        std::getline(lines, line);
        EXPECT_EQ(line + ",wall", inputs_csv::header());
        while (std::getline(lines, line)) text += (text.empty() ? "" : " ") + line.substr(0, line.find(',')) + (line.back() == ',' ? "M" : "");
        return text;
    };
    // Live: the span shown is the last 10 s.
    const std::string live = TempPath("live.csv");
    const auto [from, to] = window->shownSpanUs();
    EXPECT_EQ(from, 20 * kSecond);
    EXPECT_EQ(to, 30 * kSecond);
    ASSERT_TRUE(window->saveReports(QString::fromStdString(live), from, to));
    EXPECT_EQ(starts(live), "20.000 20.500M 21.000M 22.000 23.000 24.000 25.000 26.000 27.000 28.000 29.000 30.000");
    EXPECT_TRUE(window->status()->text().contains("Saved 12 rows, 20.000 s to 30.000 s, to " + QString::fromStdString(live)))
        << window->status()->text().toStdString();
    // Scrolled back a span: 10 s to 20 s.
    QTest::keyClick(window->chart(), Qt::Key_PageUp);
    const auto [backFrom, backTo] = window->shownSpanUs();
    EXPECT_EQ(backTo, 20 * kSecond);
    const std::string back = TempPath("back.csv");
    ASSERT_TRUE(window->saveReports(QString::fromStdString(back), backFrom, backTo));
    EXPECT_EQ(starts(back), "10.000 11.000 12.000 13.000 14.000 15.000 16.000 17.000 18.000 19.000 20.000");
    // Everything kept, read back by the recordings' reader.
    const std::string all = TempPath("all.csv");
    ASSERT_TRUE(window->saveReports(QString::fromStdString(all), 0, 30 * kSecond));
    std::string error;
    const auto rows = inputs_csv::parseRows(ReadFile(all), error);
    ASSERT_TRUE(rows.has_value()) << error;
    ASSERT_EQ(rows->size(), 31u);
    EXPECT_TRUE((*rows)[20].unplugged);
    EXPECT_TRUE((*rows)[21].returned);
    EXPECT_EQ((*rows)[30].inputs.analog[0], 30);
    EXPECT_EQ((*rows)[30].tMs, 30000);

    EXPECT_FALSE(window->saveReports(QString::fromStdString(TempPath("missing/all.csv")), 0, 30 * kSecond));
    EXPECT_TRUE(window->status()->text().contains("Not saved: cannot create " + QString::fromStdString(TempPath("missing/all.csv"))))
        << window->status()->text().toStdString();
    EXPECT_EQ(card->writeAttempts(), 0u);
}

// A recording opened instead of a card: shown with its end at the right
// edge, its gap where the card was away, and every tool on it (statistics,
// zoom, cursors, the trigger searching it, saving it again, byte for byte);
// no card is opened, and a file that cannot be read changes nothing.
TEST_F(ScopeGui, ARecordingOpenedIsShownWithEveryToolAndNoCard)
{
    auto card = bus.plug(Card(3));
    ScopeOptions options;
    options.spanSeconds = 10;
    Open(options);
    // 1 s to 30 s every 100 ms, An-1 counting fifths of a second, IN3 high at 12 s and 22 s for a report each;
    // away from 15.05 s to 16 s.
    std::string text = std::string(inputs_csv::header()) + "\n";
    for (int64_t ms = 1000; ms <= 30000; ms += 100) {
        if (ms > 15000 && ms < 16000) continue;
        card::Inputs inputs;
        inputs.analog[0] = static_cast<uint8_t>(ms / 200);
        inputs.digital = ms == 12000 || ms == 22000 ? 0x004 : 0;
        // wall: the file's, kept as it was when it is saved again.
        inputs_csv::appendRow(text, ms * 1000, 3, inputs, 1'767'350'000'000'000 + ms * 1000);
        if (ms == 15000) {
            inputs_csv::appendUnpluggedRow(text, 15'050'000, 3, 1'767'350'015'050'000);
            inputs_csv::appendReturnedRow(text, 15'900'000, 3, 1'767'350'015'900'000);
        }
    }
    const std::string path = TempPath("opened.csv");
    std::ofstream(path, std::ios::binary) << text;

    // A file that cannot be read: the card stays shown.
    EXPECT_FALSE(window->openRecording(QString::fromStdString(TempPath("missing.csv"))));
    EXPECT_TRUE(window->status()->text().contains("Not opened: cannot read")) << window->status()->text().toStdString();
    EXPECT_TRUE(window->shownCardPresent());
    EXPECT_TRUE(window->openedPath().isEmpty());

    ASSERT_TRUE(window->openRecording(QString::fromStdString(path)));
    EXPECT_EQ(window->openedPath(), QString::fromStdString(path));
    EXPECT_EQ(window->shownCard(), std::optional<uint16_t>(3));
    EXPECT_EQ(window->cardBox()->currentText(), "3 (file)");
    EXPECT_FALSE(window->recordButton()->isEnabled());
    EXPECT_EQ(window->samples().size(), 282u);
    EXPECT_TRUE(window->status()->text().contains("282 reports, 1.000 s to 30.000 s")) << window->status()->text().toStdString();
    // The card is closed: its reports no longer come.
    card->sendInput(Report({9, 9, 9, 9, 9, 9, 9, 9}, 0));
    WaitTwoFrames();
    EXPECT_EQ(window->samples().size(), 282u);

    // The end of the file at the right edge, and the statistics of the span shown (20 s to 30 s).
    EXPECT_EQ(window->shownSpanUs(), std::make_pair(20 * kSecond, 30 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return window->legendCell(ScopeWindow::LegendMax, 0)->text() == "150"; }))
        << window->legendCell(ScopeWindow::LegendMax, 0)->text().toStdString();
    EXPECT_EQ(window->legendCell(ScopeWindow::LegendMin, 0)->text(), "100");
    // The wheel zooms, and the gap after the unplug is no trace: the chart
    // at 15.5 s holds no An-1 value.
    StripChart* chart = window->chart();
    chart->prepare();
    const QRect plot = chart->plotRect();
    Wheel(QPoint(plot.right() - 1, plot.center().y()), 120);
    EXPECT_LT(window->view().spanUs(), 10 * kSecond);
    window->placeCursor(0, 15'500'000);
    window->placeCursor(1, 12 * kSecond);
    EXPECT_EQ(window->legendCell(ScopeWindow::LegendAtB, kAnalogChannels + 2)->text(), "1");

    // Saved again whole: the same bytes as the file.
    const std::string again = TempPath("again.csv");
    ASSERT_TRUE(window->saveReports(QString::fromStdString(again), 0, 30 * kSecond));
    EXPECT_EQ(ReadFile(again), text);

    // The trigger searches the file: single finds the first event, normal the last.
    window->armTrigger(In3Rising(50, TriggerMode::Single));
    ASSERT_TRUE(window->trigger().completed());
    EXPECT_EQ(window->trigger().completed()->eventUs, 12 * kSecond);
    EXPECT_EQ(window->view().endUs(0), 12 * kSecond + window->view().spanUs() / 2);
    window->armTrigger(In3Rising(50, TriggerMode::Normal));
    ASSERT_TRUE(window->trigger().completed());
    EXPECT_EQ(window->trigger().completed()->eventUs, 22 * kSecond);
    EXPECT_EQ(card->writeAttempts(), 0u);
}

// quendrixctl's JSON lines, opened from the command line's option.
TEST_F(ScopeGui, JsonLinesOpenWithTheirCard)
{
    const std::string path = TempPath("run.jsonl");
    std::ofstream(path, std::ios::binary)
        << R"({"t":0.049,"card":7,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})" "\n"
        << R"({"t":0.5,"card":7,"lost":3})" "\n"
        << R"({"t":1.049,"card":7,"analog":[1,2,3,4,5,6,7,8],"digital":[0,0,0,0,0,0,0,0,0,0]})" "\n"
        << R"({"t":1.2,"card":7,"lost":null})" "\n"
        << R"({"t":1.3,"card":7,"analog":[9,9,9,9,9,9,9,9],"digital":[0,0,0,0,0,0,0,0,0,0]})" "\n";
    ScopeOptions options;
    options.openPath = path;
    window = std::make_unique<ScopeWindow>(bus, mainThread, options, [this] { return nowUs; });
    ASSERT_TRUE(window->openRecording(QString::fromStdString(options.openPath)));
    EXPECT_EQ(window->shownCard(), std::optional<uint16_t>(7));
    ASSERT_EQ(window->samples().size(), 3u);
    EXPECT_EQ(window->samples().at(0).timeUs, 49'000);
    EXPECT_EQ(window->samples().at(1).analog[7], 8);
    // Both kinds of loss line break the trace, and the status line counts them.
    EXPECT_TRUE(window->samples().at(1).afterBreak);
    EXPECT_TRUE(window->samples().at(2).afterBreak);
    EXPECT_EQ(window->queueFullReports(), 1u);
    EXPECT_TRUE(window->status()->text().contains("(JSON lines): 3 reports, 0.049 s to 1.300 s; 3 reports lost in the "
                                                  "recording; reports may have been lost before 1 of its reports."))
        << window->status()->text().toStdString();
}

#ifdef QUENDRIX_WITH_SR
// Save data… to a .sr file: the span's reports as Debian's sigrok-cli reads
// them, each held until the next at 1 kHz.
TEST_F(ScopeGui, TheRingIsSavedAsASigrokSessionFile)
{
    const std::string sigrok = SIGROK_CLI;
    if (sigrok.empty()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps test)";
    auto card = bus.plug(Card(3));
    Open();
    for (int k = 0; k < 20; ++k) Feed(2 * kSecond + k * 5'000, {static_cast<uint8_t>(k * 13), 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(255 - k)},
                                     static_cast<uint16_t>(k & 1 ? 0x200 : 0x001));
    const std::string path = TempPath("span.sr");
    // From the fifth report to the fifteenth.
    ASSERT_TRUE(window->saveReports(QString::fromStdString(path), 2 * kSecond + 20'000, 2 * kSecond + 70'000));
    EXPECT_TRUE(window->status()->text().contains("Saved 11 reports, 2.020 s to 2.070 s, to " + QString::fromStdString(path) +
                                                  " as 51 samples at 1 kHz."))
        << window->status()->text().toStdString();
    const auto rows = [&](const char* channels) {
        std::vector<std::string> data;
        FILE* pipe = popen((sigrok + " -i '" + path + "' -C " + channels + " -O csv 2>/dev/null").c_str(), "r");
        std::string out;
        char buffer[4096];
        for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        if (pipe) pclose(pipe);
        std::istringstream in(out);
        bool kinds = false;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == ';' || line.find(':') != std::string::npos) continue;
            if (!kinds) kinds = true;
            else data.push_back(line);
        }
        return data;
    };
    const auto analog = rows("AN1,AN8");
    const auto logic = rows("IN1,IN10");
    ASSERT_EQ(analog.size(), 51u);
    ASSERT_EQ(logic.size(), 51u);
    for (size_t i = 0; i < 51; ++i) {
        const int k = 4 + static_cast<int>(i) / 5;
        EXPECT_EQ(analog[i], std::to_string(k * 13) + "," + std::to_string(255 - k)) << "sample " << i;
        EXPECT_EQ(logic[i], k & 1 ? "0,1" : "1,0") << "sample " << i;
    }
}
#endif

TEST_F(ScopeGui, ThePngCarriesTheLegendTheCardAndTheTimesShown)
{
    auto card = bus.plug(Card(5));
    Open();
    // An-2 and IN2 hidden (the lanes take the traces' colours again).
    for (int channel : {1, kAnalogChannels + 1}) {
        QCheckBox* box = window->channelBox(channel);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        ASSERT_FALSE(box->isChecked());
    }
    for (int i = 0; i <= 300; ++i) Feed(1 * kSecond + i * 100'000, {static_cast<uint8_t>(i % 200), 9, 0, 0, 0, 0, 0, 0});
    nowUs = 31 * kSecond;
    // Scrolled back: the times are those of the span shown, not the newest.
    window->chart()->prepare();
    window->chart()->setFocus();
    QTest::keyClick(window->chart(), Qt::Key_PageUp);
    ASSERT_EQ(window->view().endUs(nowUs), 21 * kSecond);
    const ColumnWindow& shown = window->chart()->prepare();
    const InputSample& firstShown = window->samples().at(window->samples().firstAtOrAfter(shown.startUs()));
    const InputSample* lastShown = window->samples().lastAtOrBefore(shown.endUs() - 1);
    ASSERT_NE(lastShown, nullptr);

    const std::string path = TempPath("chart.png");
    ASSERT_TRUE(window->saveChartPng(QString::fromStdString(path)));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(path), "PNG"));
    const auto seconds = [](int64_t us) { return QString::number(static_cast<double>(us) / 1e6, 'f', 3) + " s ("; };
    EXPECT_EQ(saved.text("Card"), "5");
    EXPECT_TRUE(saved.text("First report").startsWith(seconds(firstShown.timeUs))) << saved.text("First report").toStdString();
    EXPECT_TRUE(saved.text("Last report").startsWith(seconds(lastShown->timeUs))) << saved.text("Last report").toStdString();
    EXPECT_LE(lastShown->timeUs, 21 * kSecond);
    EXPECT_GT(lastShown->timeUs, 20 * kSecond);
    EXPECT_EQ(saved.text("Channels"), "An-1 An-3 An-4 An-5 An-6 An-7 An-8 IN1 IN3 IN4 IN5 IN6 IN7 IN8 IN9 IN10");

    // The legend right of the chart: a swatch of each shown channel's colour, none of the hidden one's.
    const int chartRight = window->chart()->width() * window->chart()->devicePixelRatio();
    const auto countColour = [&](QRgb colour) {
        int n = 0;
        for (int y = 0; y < saved.height(); ++y)
            for (int x = chartRight; x < saved.width(); ++x) n += saved.pixel(x, y) == colour;
        return n;
    };
    EXPECT_GE(countColour(StripChart::channelColor(0).rgb()), 100);
    EXPECT_GE(countColour(StripChart::channelColor(7).rgb()), 100);
    EXPECT_EQ(countColour(StripChart::channelColor(1).rgb()), 0);
    // The chart itself, below the caption: An-1's trace where the chart draws it.
    const QImage chart = window->chart()->grab().toImage();
    int offset = -1;
    for (int dy = 0; dy < saved.height() - chart.height() + 1 && offset < 0; ++dy) {
        bool same = true;
        for (int y = 0; y < chart.height() && same; y += 7)
            for (int x = 0; x < chart.width() && same; x += 5) same = saved.pixel(x, y + dy) == chart.pixel(x, y);
        if (same) offset = dy;
    }
    EXPECT_GT(offset, 0) << "the chart, whole, below a caption";
}

TEST_F(ScopeGui, AChartStandingAtCapturesThatMoveOnDrawsWhatAWholeRedrawDraws)
{
    // A trigger that fires all the time: at 100 % before, each capture ends
    // at its event, and the chart moves on to the newest like a live one,
    // drawing only its new columns. After many captures the picture must be
    // the one a whole redraw gives.
    auto card = bus.plug(Card(3));
    Open();
    window->armTrigger(In3Rising(100, TriggerMode::Normal));
    StripChart* chart = window->chart();
    uint64_t captures = 0;
    std::optional<int64_t> lastEvent;
    for (int i = 0; i < 120; ++i) {
        const auto v = static_cast<uint8_t>((i * 53) % 256);
        Feed(1 * kSecond + i * 97'000, {v, static_cast<uint8_t>(255 - v), 9, 9, 9, 9, 9, 9},
             static_cast<uint16_t>(i % 3 == 0 ? 0x004 : 0));
        if (window->trigger().completed() && window->trigger().completed()->eventUs != lastEvent) {
            lastEvent = window->trigger().completed()->eventUs;
            ++captures;
        }
        chart->repaint();
    }
    ASSERT_GT(captures, 30u);
    ASSERT_FALSE(chart->live());
    const QImage moved = chart->grab().toImage();
    chart->setChannelVisible(0, true); // changes nothing shown, but calls for a whole redraw
    const QImage whole = chart->grab().toImage();
    const QRect plot = chart->plotRect();
    int differing = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        for (int x = plot.left(); x <= plot.right(); ++x) differing += moved.pixel(x, y) != whole.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(ScopeGui, ACaptureTheUnpluggingCutShortCompletesWithWhatCame)
{
    auto card = bus.plug(Card(3));
    ScopeOptions options;
    options.trigger = In3Rising(50, TriggerMode::Single);
    Open(options);
    Send(card, 2 * kSecond, {1, 0, 0, 0, 0, 0, 0, 0}, 0);
    Send(card, 3 * kSecond, {2, 0, 0, 0, 0, 0, 0, 0}, 0x004); // the event: its capture ends at 8 s
    ASSERT_EQ(window->trigger().state(), Trigger::State::Capturing);
    nowUs = 4 * kSecond;
    bus.unplug(card);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    nowUs = 8 * kSecond + 1;
    ASSERT_TRUE(WaitFor([&] { return window->trigger().state() == Trigger::State::Stopped; }));
    EXPECT_EQ(window->trigger().completed()->eventUs, 3 * kSecond);
    EXPECT_EQ(window->view().endUs(nowUs), 8 * kSecond);
}

// A bench profile for the tests with a profile: An-1 on a rising scale, An-2
// on a falling one, IN1 with states; every other channel left out.
profile::Profile BenchProfile(int card = 3)
{
    return profile::Profile::parse("card = " + std::to_string(card) + R"(
[inputs.an1]
name = "supply"
unit = "V"
scale = { raw = [0, 255], value = [0.0, 5.0] }
decimals = 2
[inputs.an2]
name = "brake"
unit = "%"
scale = { raw = [0, 255], value = [100, 0] }
decimals = 1
[inputs.in1]
name = "door"
states = ["open", "closed"]
)",
                                   "bench.toml");
}

std::vector<std::string> TickTexts(const StripChart* chart)
{
    std::vector<std::string> texts;
    for (const AxisTick& tick : chart->valueTicks()) texts.push_back(tick.text);
    return texts;
}

TEST_F(ScopeGui, WithAProfileTheLegendTheReadoutAndTheAxisSpeakInNamesAndUnits)
{
    auto card = bus.plug(Card(3));
    Open();
    EXPECT_TRUE(window->axisBox()->isHidden()); // nothing to choose without a profile
    window->useProfile(BenchProfile());
    const auto label = [&](int channel) { return window->channelBox(channel)->text().toStdString(); };
    EXPECT_EQ(label(0), "supply (V)");
    EXPECT_EQ(label(1), "brake (%)");
    EXPECT_EQ(label(2), "An-3"); // left out of the profile: as without one
    EXPECT_EQ(label(kAnalogChannels), "door");
    EXPECT_EQ(label(kAnalogChannels + 1), "IN2");
    EXPECT_FALSE(window->status()->text().contains("profile")) << window->status()->text().toStdString();

    // 51 and 204 stand for 1 V and 4 V, and on the falling scale for 80 % and 20 %.
    Send(card, 1 * kSecond, {51, 51, 7, 0, 0, 0, 0, 0}, 0x000);
    Send(card, 3 * kSecond, {204, 204, 9, 0, 0, 0, 0, 0}, 0x001);
    nowUs = 4 * kSecond;
    const auto cell = [&](ScopeWindow::LegendColumn column, int channel) {
        return window->legendCell(column, channel)->text().toStdString();
    };
    ASSERT_TRUE(WaitFor([&] { return cell(ScopeWindow::LegendNow, 0) == "4.00"; })) << cell(ScopeWindow::LegendNow, 0);
    window->placeCursor(0, 2 * kSecond);
    window->placeCursor(1, 3 * kSecond + 500'000);
    struct Expected {
        int channel;
        std::string now, a, b, difference, min, max, mean;
    } expected[] = {
        {0, "4.00", "1.00", "4.00", "+3.00", "1.00", "4.00", "2.500"},
        // Falling: the lower raw count is the higher value.
        {1, "20.0", "80.0", "20.0", "\u221260.0", "20.0", "80.0", "50.00"},
        {2, "9", "7", "9", "+2", "7", "9", "8.0"},
        {kAnalogChannels, "closed", "open", "closed", "+1", "open", "closed", "0.50"},
        {kAnalogChannels + 1, "0", "0", "0", "0", "0", "0", "0.00"},
    };
    for (const Expected& e : expected) {
        const std::string which = label(e.channel);
        EXPECT_EQ(cell(ScopeWindow::LegendNow, e.channel), e.now) << which;
        EXPECT_EQ(cell(ScopeWindow::LegendAtA, e.channel), e.a) << which;
        EXPECT_EQ(cell(ScopeWindow::LegendAtB, e.channel), e.b) << which;
        EXPECT_EQ(cell(ScopeWindow::LegendDifference, e.channel), e.difference) << which;
        EXPECT_EQ(cell(ScopeWindow::LegendMin, e.channel), e.min) << which;
        EXPECT_EQ(cell(ScopeWindow::LegendMax, e.channel), e.max) << which;
        EXPECT_EQ(cell(ScopeWindow::LegendMean, e.channel), e.mean) << which;
        // Each cell wide enough for what it holds.
        for (int column = 0; column < ScopeWindow::kLegendColumns; ++column) {
            QLabel* c = window->legendCell(static_cast<ScopeWindow::LegendColumn>(column), e.channel);
            EXPECT_LE(c->fontMetrics().horizontalAdvance(c->text()), c->width()) << which << " " << column;
        }
    }

    // The mouse's readout: values with their units, states by their text.
    StripChart* chart = window->chart();
    chart->prepare();
    const QPoint at(chart->xOf(3 * kSecond + 500'000), chart->analogRect().center().y());
    QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    const std::string readout = window->readout()->text().toStdString();
    EXPECT_NE(readout.find("supply 4.00 V  brake 20.0 %  An-3 9"), std::string::npos) << readout;
    EXPECT_NE(readout.find("door closed  IN2 0"), std::string::npos) << readout;

    // The axis: raw counts while channels on other scales are shown, the
    // unit of the one scaled channel shown, or the one picked.
    EXPECT_EQ(window->axisChannel(), -1);
    EXPECT_FALSE(window->axisBox()->isHidden());
    EXPECT_EQ(TickTexts(chart), (std::vector<std::string>{"0", "64", "128", "192", "255"}));
    EXPECT_EQ(chart->valueAxisCaption(), "raw counts");
    for (int channel = 1; channel < kAnalogChannels; ++channel) {
        QCheckBox* box = window->channelBox(channel);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    }
    EXPECT_EQ(window->axisChannel(), 0);
    EXPECT_EQ(chart->valueAxisCaption(), "supply (V)");
    EXPECT_EQ(TickTexts(chart), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_DOUBLE_EQ(chart->valueTicks()[4].raw, 204); // 4 V where the trace of 204 is
    Pick(window->axisBox(), window->axisBox()->findText("brake (%)"));
    EXPECT_EQ(window->axisChannel(), 1);
    // Falling: 100 % at the bottom, where raw 0 is drawn.
    EXPECT_EQ(TickTexts(chart), (std::vector<std::string>{"100", "80", "60", "40", "20", "0"}));
    EXPECT_DOUBLE_EQ(chart->valueTicks()[0].raw, 0);

    // The saved picture's legend.
    const std::string path = TempPath("chart.png");
    ASSERT_TRUE(window->saveChartPng(QString::fromStdString(path)));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(saved.text("Channels"), "supply door IN2 IN3 IN4 IN5 IN6 IN7 IN8 IN9 IN10");
    EXPECT_EQ(saved.text("Profile"), "bench.toml");
    EXPECT_EQ(card->writeAttempts(), 0u);
}

TEST_F(ScopeGui, WithAProfileARecordingHasTheNamedColumnsAndOpensAgain)
{
    auto card = bus.plug(Card(3));
    Open();
    // Made for card 7: used all the same, and said.
    window->useProfile(BenchProfile(7));
    EXPECT_TRUE(window->status()->text().contains("The profile bench.toml is for card 7, not card 3."))
        << window->status()->text().toStdString();
    const std::string path = TempPath("run.csv");
    nowUs = 10 * kSecond;
    ASSERT_TRUE(window->startRecording(QString::fromStdString(path)));
    Send(card, 10 * kSecond + 50'000, {51, 204, 7, 0, 0, 0, 0, 0}, 0x001);
    Send(card, 11 * kSecond, {204, 51, 9, 0, 0, 0, 0, 0}, 0x000);
    nowUs = 12 * kSecond;
    bus.unplug(card);
    ASSERT_TRUE(WaitFor([&] { return !window->shownCardPresent(); }));
    window->stopRecording();

    // After the raw columns and wall: supply, brake and door, empty in the marker.
    const std::string text = ReadFile(path);
    std::vector<std::string> lines;
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    const auto tail = [](const std::string& line, int fields) {
        size_t at = line.size();
        for (int i = 0; i < fields; ++i) at = line.rfind(',', at - 1);
        return line.substr(at + 1);
    };
    EXPECT_EQ(lines[0], std::string(inputs_csv::header()) + ",supply,brake,door");
    EXPECT_EQ(lines[1].substr(0, 40), "0.050,3,51,204,7,0,0,0,0,0,1,0,0,0,0,0,0");
    EXPECT_EQ(tail(lines[1], 3), "1.00,20.0,closed");
    EXPECT_EQ(tail(lines[2], 3), "4.00,80.0,open");
    EXPECT_EQ(tail(lines[3], 3), ",,");
    EXPECT_TRUE(lines[3].starts_with("2.000,3,,,")) << lines[3];

    // Opened again with the profile: the names, and saved whole the same bytes.
    ASSERT_TRUE(window->openRecording(QString::fromStdString(path))) << window->status()->text().toStdString();
    EXPECT_EQ(window->samples().size(), 2u);
    EXPECT_EQ(window->channelBox(0)->text(), "supply (V)");
    ASSERT_TRUE(WaitFor([&] { return window->legendCell(ScopeWindow::LegendNow, 0)->text() == "4.00"; }));
    EXPECT_EQ(window->legendCell(ScopeWindow::LegendNow, kAnalogChannels)->text(), "open");
    const std::string again = TempPath("again.csv");
    ASSERT_TRUE(window->saveReports(QString::fromStdString(again), 0, 5 * kSecond));
    EXPECT_EQ(ReadFile(again), text);

    // Without a profile the file opens too, in raw counts, and the status
    // line names the columns it does not show.
    window.reset();
    Open();
    ASSERT_TRUE(window->openRecording(QString::fromStdString(path))) << window->status()->text().toStdString();
    EXPECT_EQ(window->channelBox(0)->text(), "An-1");
    ASSERT_TRUE(WaitFor([&] { return window->legendCell(ScopeWindow::LegendNow, 0)->text() == "204"; }));
    EXPECT_TRUE(window->status()->text().contains("named columns (supply, brake, door)"))
        << window->status()->text().toStdString();
}

} // namespace
