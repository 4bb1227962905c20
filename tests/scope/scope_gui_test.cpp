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
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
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
#include "scope/scope_window.h"
#include "tests/helpers/wall_column.h"
#include "tests/scope/scope_test_cards.h"

namespace {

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
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void Open(ScopeOptions options = {})
    {
        window = std::make_unique<ScopeWindow>(bus, mainThread, options, [this] { return nowUs; });
        window->start();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // One input report at clock time t; waits until the window has it.
    void Send(const std::shared_ptr<SimulatedDevice>& device, int64_t t, std::array<uint8_t, 8> analog,
              uint16_t digital = 0)
    {
        nowUs = t;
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
        QTest::keyClick(combo, Qt::Key_F4);
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
        const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
    }

    std::string TempPath(const char* name)
    {
        if (dir_.empty()) {
            dir_ = std::filesystem::temp_directory_path() /
                   ("scope-gui-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::create_directories(dir_);
        }
        return (dir_ / name).string();
    }

    int64_t nowUs = 1 * kSecond;
    QtMainThread mainThread;
    SimulatedBus bus;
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
        if (channel == 0 || channel == kAnalogChannels) continue;
        QCheckBox* box = window->channelBox(channel);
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
    ASSERT_TRUE(WaitFor([&] { return window->valueLabel(0)->text() == "255" && window->valueLabel(8)->text() == "1"; }));
    EXPECT_EQ(window->valueLabel(1)->text(), "7"); // a hidden channel keeps its value in the legend

    StripChart* chart = window->chart();
    const QImage image = chart->grab().toImage();
    const QRgb an1 = StripChart::channelColor(0).rgb();
    const QRgb in1 = StripChart::channelColor(kAnalogChannels).rgb();
    for (const Report& r : reports) {
        const int x = chart->xOf(r.t);
        EXPECT_EQ(image.pixel(x, chart->yOf(0, r.an1)), an1) << "An-1 " << int(r.an1) << " at t " << r.t;
        EXPECT_EQ(image.pixel(x, chart->yOf(kAnalogChannels, r.digital & 1)), in1) << "IN1 at t " << r.t;
    }
    // An-2 is hidden: its colour, and its steady 7, appear nowhere.
    const QRgb an2 = StripChart::channelColor(1).rgb();
    const QRect analog = chart->analogRect();
    int an2Pixels = 0;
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
    QTest::keyClick(window->spanBox(), Qt::Key_End);
    ASSERT_EQ(window->chart()->spanSeconds(), 600);
    // Reports 1 ms apart at 100, one of them at 250: at 10 minutes over a
    // few hundred pixels they all fall in one column.
    const int64_t start = 300 * kSecond;
    for (int i = 0; i < 40; ++i)
        Send(card, start + i * 1000, {static_cast<uint8_t>(i == 17 ? 250 : 100), 0, 0, 0, 0, 0, 0, 0});
    nowUs = start + 60 * kSecond;
    StripChart* chart = window->chart();
    const QImage image = chart->grab().toImage();
    const int x = chart->xOf(start + 17 * 1000);
    EXPECT_GT(chart->prepare().column(x - chart->plotRect().left()).count, 10u);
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
        const auto v = static_cast<uint8_t>((i * 53) % 256);
        Send(card, 1 * kSecond + i * 137'000, {v, static_cast<uint8_t>(255 - v), 9, 9, 9, 9, 9, 9},
             static_cast<uint16_t>(i % 7 == 0 ? 0x3FF : 0));
        nowUs += 61'000;
        chart->repaint();
    }
    const QImage moved = chart->grab().toImage();
    chart->setChannelVisible(0, true); // changes nothing shown, but calls for a whole redraw
    const QImage whole = chart->grab().toImage();
    const QRect plot = chart->plotRect();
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
    EXPECT_EQ(Entries(), QStringList{"3 (not plugged in)"});
    EXPECT_FALSE(window->chart()->live());
    EXPECT_TRUE(window->status()->text().contains("Card 3 was unplugged at 3.000 s")) << window->status()->text().toStdString();

    // Another card's reports do not enter; card 3's do when it is back.
    auto sevenAgain = bus.plug(Card(7));
    ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList({"7", "3 (not plugged in)"}); }));
    sevenAgain->sendInput(Report({99, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return sevenAgain->reportsRead() == 1; }));
    auto threeAgain = bus.plug(Card(3));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    EXPECT_EQ(Entries(), QStringList({"7", "3"}));
    EXPECT_EQ(window->cardBox()->currentText(), "3");
    EXPECT_TRUE(window->chart()->live());
    Send(threeAgain, 6 * kSecond, {50, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(window->samples().size(), 2u);
    EXPECT_EQ(window->samples().at(0).analog[0], 1);
    EXPECT_EQ(window->samples().at(1).analog[0], 50);
    EXPECT_TRUE(window->samples().at(1).afterBreak); // the trace does not bridge the gap

    // Picking card 7 shows it from its next report on.
    Pick(window->cardBox(), 0);
    EXPECT_EQ(window->shownCard(), std::optional<uint16_t>(7));
    EXPECT_TRUE(window->samples().empty());
    Send(sevenAgain, 7 * kSecond, {77, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->samples().newest().analog[0], 77);

    // The scope never wrote to any card.
    for (const auto& device : {three, seven, sevenAgain, threeAgain}) EXPECT_EQ(device->writeAttempts(), 0u);
}

TEST_F(ScopeGui, ACardAskedForWaitsUntilItIsPluggedIn)
{
    auto three = bus.plug(Card(3));
    ScopeOptions options;
    options.card = 9;
    Open(options);
    EXPECT_EQ(Entries(), QStringList({"3", "9 (not plugged in)"}));
    EXPECT_TRUE(window->status()->text().contains("Waiting for card 9")) << window->status()->text().toStdString();
    auto nine = bus.plug(Card(9));
    ASSERT_TRUE(WaitFor([&] { return window->shownCardPresent(); }));
    Send(nine, 2 * kSecond, {9, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(window->samples().newest().analog[0], 9);
}

TEST_F(ScopeGui, ARecordingHoldsEveryReportAndEndsWithTheUnplugMarker)
{
    auto card = bus.plug(Card(3));
    Open();
    const std::string path = TempPath("run.csv");
    nowUs = 10 * kSecond;
    ASSERT_TRUE(window->startRecording(QString::fromStdString(path)));
    Send(card, 10 * kSecond + 50'000, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F);
    Send(card, 11 * kSecond, {0, 0, 0, 0, 0, 0, 0, 255}, 0x001);
    Send(card, 11 * kSecond + 1'000, {1, 1, 1, 1, 1, 1, 1, 1}, 0x3FF);
    nowUs = 12 * kSecond + 345'000;
    bus.unplug(card);
    ASSERT_TRUE(WaitFor([&] { return !window->recording(); }));
    // wall is the session's stamp of each report (and the moment of the
    // unplug): the time of day, in order.
    const auto taken = WithoutWallColumn(ReadFile(path));
    EXPECT_EQ(taken.walls.size(), 4u);
    EXPECT_TRUE(taken.wallsAreNow());
    EXPECT_EQ(taken.text, "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10\n"
                              "0.050,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\n"
                              "1.000,3,0,0,0,0,0,0,0,255,1,0,0,0,0,0,0,0,0,0\n"
                              "1.001,3,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n"
                              "2.345,3,,,,,,,,,,,,,,,,,,\n");
    EXPECT_TRUE(window->status()->text().contains(QString::fromStdString(path)));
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
    chart->prepare();
    const int xPaused = chart->xOf(2 * kSecond);
    // Time passes and reports come: the view stands, the reports are kept.
    nowUs = 7 * kSecond;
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
    EXPECT_EQ(saved.size(), window->chart()->size() * window->chart()->devicePixelRatio());
    EXPECT_FALSE(window->saveChartPng(QString::fromStdString(TempPath("missing/chart.png"))));
    EXPECT_TRUE(window->status()->text().contains("cannot be written"));
}

} // namespace
