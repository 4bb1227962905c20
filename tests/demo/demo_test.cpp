// The demo as its program runs it, on the offscreen platform: the panel with
// virtual cards 3 and 7 and the control window, driven through the real
// widgets.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <set>

#include "card/output_image.h"
#include "demo/demo.h"
#include "tests/gui/gui_support.h"

namespace {

constexpr int kTickMs = 50;
const QColor kLit(Qt::white);
const QColor kDark(Qt::red);

// Runs events as they arrive, without the pauses of QTest's waits, until
// cond holds or the time is up.
bool WaitClosely(const std::function<bool()>& cond, int timeoutMs)
{
    QTimer poke; // wakes the loop should nothing else arrive
    poke.start(2);
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        demo = std::make_unique<Demo>(mainThread);
        demo->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel())) << "the panel never became active";
        ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList({"3", "7"}); }))
            << "listed: " << Entries().join(' ').toStdString();
        ASSERT_TRUE(control().isVisible());
    }
    void TearDown() override { demo.reset(); }

    TForm1& panel() { return demo->Panel(); }
    ControlWindow& control() { return demo->Control(); }
    VirtualCard& card(int number)
    {
        VirtualCard* c = demo->Cards().Find(number);
        if (!c) throw std::runtime_error("no virtual card " + std::to_string(number));
        return *c;
    }
    QStringList Entries()
    {
        QStringList entries;
        for (int i = 0; i < panel().ComboBox2->count(); ++i) entries << panel().ComboBox2->itemText(i);
        return entries;
    }

    QtMainThread mainThread;
    std::unique_ptr<Demo> demo;
};

} // namespace

TEST_F(DemoTest, StartsWithCardsThreeAndSevenOnTheBus)
{
    const auto devices = demo->Bus().devices();
    ASSERT_EQ(devices.size(), 2u);
    const auto keyEnd = [](const std::shared_ptr<SimulatedDevice>& d) {
        const std::string& key = d->config().driverKey;
        return key.substr(key.size() - 4);
    };
    EXPECT_EQ(keyEnd(devices[0]), "0003");
    EXPECT_EQ(devices[0]->config().productId, 18);
    EXPECT_EQ(keyEnd(devices[1]), "0007");
    EXPECT_EQ(devices[1]->config().productId, 240);

    // Card 3 is the current card; each card got the panel's reset report and
    // the control window shows it decoded.
    EXPECT_EQ(panel().ComboBox2->currentText(), "3");
    for (int number : {3, 7}) {
        ASSERT_TRUE(WaitFor([&] { return control().CellText(number, ControlWindow::OutputsColumn) == "none"; }))
            << "card " << number;
        EXPECT_EQ(control().CellText(number, ControlWindow::ProductColumn), number == 3 ? "18" : "240");
        for (int column = ControlWindow::Ser1Column; column <= ControlWindow::Ser4Column; ++column)
            EXPECT_EQ(control().CellText(number, column), "0") << "card " << number;
        EXPECT_EQ(control().CellText(number, ControlWindow::MotorsColumn), "0 0 0 0");
    }
}

TEST_F(DemoTest, DisplayIsAlive)
{
    // The analog boxes change as the inputs ramp, and the bit on IN9/IN10
    // walks: one of the two lamps is lit at a time, each in turn.
    // Lamps start out white, until a tick colours them; the first ticks may
    // show a card that has not reported yet (both dark).
    ASSERT_TRUE(WaitFor([&] {
        const QColor in9 = panel().Shape16->brushColor(), in10 = panel().Shape17->brushColor();
        return (in9 == kDark && in10 == kLit) || (in9 == kLit && in10 == kDark);
    }));
    std::set<QString> an1, an8;
    bool in9Seen = false, in10Seen = false, bothOrNeither = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1300) {
        QTest::qWait(10);
        an1.insert(panel().Edit6->text());
        an8.insert(panel().Edit23->text());
        const bool in9 = panel().Shape16->brushColor() == kLit;
        const bool in10 = panel().Shape17->brushColor() == kLit;
        in9Seen = in9Seen || in9;
        in10Seen = in10Seen || in10;
        bothOrNeither = bothOrNeither || in9 == in10;
    }
    EXPECT_GE(an1.size(), 5u);
    EXPECT_GE(an8.size(), 5u);
    EXPECT_TRUE(in9Seen);
    EXPECT_TRUE(in10Seen);
    EXPECT_FALSE(bothOrNeither);
}

TEST_F(DemoTest, SendWithO3TickedLightsIn3WithinTwoTicks)
{
    // IN1..IN8 follow the outputs, all off so far.
    ASSERT_TRUE(WaitFor([&] { return panel().Shape10->brushColor() == kDark; }));
    Click(panel().CheckBox3);
    ASSERT_TRUE(panel().CheckBox3->isChecked());
    // Ticking alone sends nothing.
    QTest::qWait(3 * kTickMs);
    EXPECT_EQ(panel().Shape10->brushColor(), kDark);

    QElapsedTimer clock;
    clock.start();
    Click(panel().Button10);
    // The card has the report and has answered by the time the click returns.
    const auto last = card(3).lastOutput();
    ASSERT_TRUE(last);
    const auto received = card::parseOutputReport(*last);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->image.digitalOutputs(), 0x04);
    EXPECT_EQ(card(3).lastInputs()[8], 0x04);

    ASSERT_TRUE(WaitClosely([&] { return panel().Shape10->brushColor() == kLit; }, 1000)) << "IN3 never lit";
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(elapsed, 2 * kTickMs) << "IN3 lit " << elapsed << " ms after SEND";
    std::cout << "IN3 lit " << elapsed << " ms after SEND\n";

    // Only IN3 of IN1..IN8.
    TShape* const lamps[] = {panel().Shape8,  panel().Shape9,  panel().Shape10, panel().Shape11,
                             panel().Shape12, panel().Shape13, panel().Shape14, panel().Shape15};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lamps[i]->brushColor(), i == 2 ? kLit : kDark) << "IN" << i + 1;
    // Card 7 was not sent anything.
    EXPECT_EQ(card(7).lastInputs()[8], 0);
    ASSERT_TRUE(WaitFor([&] { return control().CellText(3, ControlWindow::OutputsColumn) == "O3"; }));
    EXPECT_EQ(control().CellText(7, ControlWindow::OutputsColumn), "none");

    // And off again.
    Click(panel().CheckBox3);
    Click(panel().Button10);
    EXPECT_TRUE(WaitClosely([&] { return panel().Shape10->brushColor() == kDark; }, 1000));
}

TEST_F(DemoTest, ControlWindowShowsTheLastOutputReportDecoded)
{
    TypeInto(panel().Edit10, "300");
    TypeInto(panel().Edit13, "1023");
    TypeInto(panel().Edit14, "120");
    TypeInto(panel().Edit28, "7");
    Click(panel().CheckBox1);
    Click(panel().CheckBox8);
    Click(panel().Button10);

    ASSERT_TRUE(WaitFor([&] { return control().CellText(3, ControlWindow::OutputsColumn) == "O1 O8"; }))
        << control().CellText(3, ControlWindow::OutputsColumn).toStdString();
    EXPECT_EQ(control().CellText(3, ControlWindow::Ser1Column), "300");
    EXPECT_EQ(control().CellText(3, ControlWindow::Ser2Column), "0");
    EXPECT_EQ(control().CellText(3, ControlWindow::Ser3Column), "0");
    EXPECT_EQ(control().CellText(3, ControlWindow::Ser4Column), "1023");
    EXPECT_EQ(control().CellText(3, ControlWindow::MotorsColumn), "120 0 0 7");
    // Card 7 still shows its reset report.
    EXPECT_EQ(control().CellText(7, ControlWindow::Ser1Column), "0");
    EXPECT_EQ(control().CellText(7, ControlWindow::MotorsColumn), "0 0 0 0");
}

TEST_F(DemoTest, UnpluggingFromTheControlWindowDropsTheCardFromTheSelector)
{
    QPushButton* unplug = control().UnplugButton(7);
    ASSERT_NE(unplug, nullptr);
    ASSERT_TRUE(unplug->isVisible());
    const auto device = card(7).device();
    Click(unplug);

    ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList({"3"}); }))
        << "listed: " << Entries().join(' ').toStdString();
    EXPECT_EQ(control().CardTable->rowCount(), 1);
    EXPECT_EQ(control().UnplugButton(7), nullptr);
    EXPECT_EQ(demo->Cards().Find(7), nullptr);
    EXPECT_FALSE(device->pluggedIn());
    // Card 3 carries on.
    EXPECT_EQ(panel().ComboBox2->currentText(), "3");
    const QString before = panel().Edit6->text();
    EXPECT_TRUE(WaitFor([&] { return panel().Edit6->text() != before; }, 2000));

    // Unplugging the current card clears the selection.
    Click(control().UnplugButton(3));
    ASSERT_TRUE(WaitFor([&] { return Entries().isEmpty(); }));
    EXPECT_EQ(panel().ComboBox2->currentIndex(), -1);
    EXPECT_EQ(control().CardTable->rowCount(), 0);
}

TEST_F(DemoTest, PluggingFromTheControlWindowAddsTheCardToTheSelector)
{
    TypeInto(control().CardNumber, "12");
    ASSERT_EQ(control().CardNumber->value(), 12);
    control().Product->setFocus();
    QTest::keyClick(control().Product, Qt::Key_Down);
    ASSERT_EQ(control().Product->currentText(), "240");
    ASSERT_TRUE(control().PlugButton->isEnabled());
    Click(control().PlugButton);

    ASSERT_TRUE(WaitFor([&] { return Entries() == QStringList({"3", "7", "12"}); }))
        << "listed: " << Entries().join(' ').toStdString();
    const auto devices = demo->Bus().devices();
    ASSERT_EQ(devices.size(), 3u);
    const std::string& key = devices[2]->config().driverKey;
    EXPECT_EQ(key.substr(key.size() - 4), "0012");
    EXPECT_EQ(devices[2]->config().productId, 240);
    // The panel's reset report reached it and is shown; the current card
    // stays 3.
    ASSERT_TRUE(WaitFor([&] { return control().CellText(12, ControlWindow::OutputsColumn) == "none"; }));
    EXPECT_EQ(control().CellText(12, ControlWindow::Ser1Column), "0");
    EXPECT_EQ(panel().ComboBox2->currentText(), "3");
    EXPECT_EQ(control().CardTable->rowCount(), 3);

    // The next free number is offered; a number in use cannot be plugged twice.
    EXPECT_EQ(control().CardNumber->value(), 13);
    TypeInto(control().CardNumber, "7");
    EXPECT_FALSE(control().PlugButton->isEnabled());
    Click(control().PlugButton);
    QTest::qWait(200);
    EXPECT_EQ(Entries(), QStringList({"3", "7", "12"}));
    EXPECT_EQ(demo->Bus().devices().size(), 3u);
}

TEST_F(DemoTest, ClosingThePanelEndsTheEventLoopPromptlyAndClosesTheControlWindow)
{
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, &panel(), [&] { panel().close(); });
    closer.start(100);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);

    QElapsedTimer clock;
    clock.start();
    const int status = QApplication::exec();
    const qint64 loopMs = clock.elapsed();
    EXPECT_EQ(status, 0) << "the event loop did not end when the panel closed";
    EXPECT_LT(loopMs, 1000);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(control().isVisible());

    // Then the program's shutdown, quick as well.
    clock.restart();
    demo.reset();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(HidCtl, nullptr);
    EXPECT_TRUE(CardList.empty());
}

TEST_F(DemoTest, ClosingTheControlWindowLeavesThePanelRunning)
{
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, &control(), [&] { control().close(); });
    closer.start(50);
    QTimer ender;
    ender.setSingleShot(true);
    QObject::connect(&ender, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    ender.start(400);

    EXPECT_EQ(QApplication::exec(), 7) << "the event loop ended with the control window";
    EXPECT_FALSE(control().isVisible());
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(Entries(), QStringList({"3", "7"}));
    const QString before = panel().Edit6->text();
    EXPECT_TRUE(WaitFor([&] { return panel().Edit6->text() != before; }, 2000));
}
