// Start-up, the card selector and the live display, through the whole
// program on a simulated bus: cards plugged and unplugged, input reports
// sent, output reports read back from the cards.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/gui/gui_support.h"

namespace {

const std::vector<uint8_t> kResetReport = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

QStringList Texts(std::initializer_list<QLineEdit*> boxes)
{
    QStringList texts;
    for (QLineEdit* b : boxes) texts << b->text();
    return texts;
}

QStringList AnalogTexts(TForm1& f)
{
    return Texts({f.Edit6, f.Edit7, f.Edit8, f.Edit9, f.Edit26, f.Edit25, f.Edit24, f.Edit23});
}

QStringList SerTexts(TForm1& f)
{
    return Texts({f.Edit10, f.Edit11, f.Edit12, f.Edit13});
}

// "W" for a lit lamp, "R" for an unlit one, IN1 first.
QString Lamps(TForm1& f)
{
    QString s;
    for (TShape* lamp : {f.Shape8, f.Shape9, f.Shape10, f.Shape11, f.Shape12, f.Shape13, f.Shape14, f.Shape15,
                         f.Shape16, f.Shape17}) {
        const QColor c = lamp->brushColor();
        s += c == QColor(Qt::white) ? QLatin1Char('W') : c == QColor(Qt::red) ? QLatin1Char('R') : QLatin1Char('?');
    }
    return s;
}

const QStringList kZeros(8, QStringLiteral("0"));
const QStringList kBlank4(4, QString());

// ------------------------------------------------------------ start-up

TEST(StartUp, CardAttachedBeforeStartIsTakenUpAtFirstActivationOnly)
{
    Rig rig;
    auto card = rig.Plug(3);
    TForm1 form(rig.mainThread);
    {
        TForm2 form2(rig.bus, rig.mainThread, form);
        // Creating the controller scanned nothing: the flag was set.
        EXPECT_TRUE(FirstActivation);
        EXPECT_TRUE(CardList.empty());
        QApplication::processEvents();
        EXPECT_EQ(card->outputReportCount(), 0u);
        EXPECT_EQ(form.ComboBox2->count(), 0);

        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        EXPECT_FALSE(FirstActivation);
        ASSERT_EQ(CardList.size(), 1u);
        EXPECT_EQ(CurrentCard, CardList[0]);
        EXPECT_EQ(card->outputReports(), std::vector<std::vector<uint8_t>>{kResetReport});
        EXPECT_EQ(QApplication::focusWidget(), form.Edit7);

        // Another activation changes nothing.
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        EXPECT_EQ(CardList.size(), 1u);
        EXPECT_EQ(CurrentCard, CardList[0]);
        EXPECT_EQ(card->outputReportCount(), 1u);
    }
    ShutdownCardLink();
}

TEST(StartUp, CardPluggedBeforeFirstActivationIsTakenUpByTheFirstScan)
{
    Rig rig;
    TForm1 form(rig.mainThread);
    {
        TForm2 form2(rig.bus, rig.mainThread, form);
        // Plugged once the controller is set up, with a notice of the change.
        auto card = rig.Plug(5);
        ASSERT_TRUE(WaitFor([] { return HidCtl->Devices().size() == 1; })) << "notice not handled";
        // The notice found the flag set: no record, no entry, no report.
        EXPECT_TRUE(FirstActivation);
        EXPECT_TRUE(CardList.empty());
        EXPECT_EQ(form.ComboBox2->count(), 0);
        EXPECT_EQ(card->outputReportCount(), 0u);

        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        ASSERT_EQ(CardList.size(), 1u);
        EXPECT_EQ(CurrentCard, CardList[0]);
        EXPECT_EQ(CurrentCard->CardNumber, 5);
        EXPECT_EQ(form.ComboBox2->currentText(), QStringLiteral("5"));
        // Exactly one report, the reset, and none after it.
        QTest::qWait(200);
        EXPECT_EQ(card->outputReports(), std::vector<std::vector<uint8_t>>{kResetReport});
    }
    ShutdownCardLink();
}

TEST(StartUp, MinimisingAndRestoringDoesNotScanAgain)
{
    Rig rig;
    auto first = rig.Plug(3);
    auto second = rig.Plug(7);
    rig.Start();
    TForm1& f = rig.form();
    PickEntry(f, 1);
    ASSERT_EQ(CurrentCard->CardNumber, 7);
    c_ser* const shown = CurrentCard;
    const std::vector<c_ser*> cards = CardList;
    first->clearOutputReports();
    second->clearOutputReports();
    // Plugged without a notice: only a scan that lists the devices again
    // would take it up.
    auto quiet = rig.bus.plugQuietly(CardConfig(9));

    int activations = 0;
    struct ActivationCounter : QObject {
        int& count;
        explicit ActivationCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::WindowActivate) ++count;
            return false;
        }
    } counter(activations);
    f.installEventFilter(&counter);

    f.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return f.isMinimized(); }));
    f.showNormal();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    ASSERT_FALSE(f.isMinimized());
    if (activations == 0) {
        // A windowing system takes the activation from a minimised window
        // and gives it back on restore; the offscreen platform leaves the
        // window active throughout, so its two events are delivered here.
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&f, &deactivate);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&f, &activate);
    }
    f.removeEventFilter(&counter);
    // The window did become active again, so FormActivate ran once more.
    ASSERT_GE(activations, 1);
    QApplication::processEvents();

    EXPECT_EQ(CardList, cards);
    EXPECT_EQ(CurrentCard, shown);
    EXPECT_EQ(rig.Entries(), (QStringList{"3", "7"}));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 1);
    EXPECT_EQ(first->outputReportCount(), 0u);
    EXPECT_EQ(second->outputReportCount(), 0u);
    EXPECT_EQ(quiet->outputReportCount(), 0u);
    EXPECT_EQ(rig.bus.openCount(quiet), 0);
}

// ------------------------------------------------------------ no access

// A card that is listed but cannot be opened for reading and writing: it is
// listed and shown like any other, its inputs stay 0, and whatever is sent to
// it goes nowhere without any other effect.
TEST(CardWithoutAccess, IsListedAndShownSendsNothingAndReadsNothing)
{
    Rig rig;
    SimulatedDeviceConfig config = CardConfig(4);
    config.openable = false;
    auto card = rig.bus.plug(config);
    rig.Start();
    TForm1& f = rig.form();

    EXPECT_EQ(rig.Entries(), QStringList{"4"});
    EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
    ASSERT_NE(CurrentCard, nullptr);
    EXPECT_EQ(CurrentCard->CardNumber, 4);
    c_ser* const shown = CurrentCard;
    EXPECT_EQ(SerTexts(f), QStringList(4, QStringLiteral("0")));
    EXPECT_EQ(AnalogTexts(f), kZeros);
    EXPECT_TRUE(f.RadioButton1->isChecked());
    EXPECT_EQ(f.TrackBar1->value(), 0);
    EXPECT_EQ(card->outputReportCount(), 0u); // the reset did not reach it

    // Reports the card would send are never read: the display stays at 0.
    card->sendInput({0, 10, 20, 30, 40, 50, 60, 70, 80, 0xFF, 3});
    QTest::qWait(200); // several ticks
    EXPECT_EQ(card->reportsRead(), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(CurrentCard->Inputs[i], 0) << i;
    EXPECT_EQ(AnalogTexts(f), kZeros);
    EXPECT_EQ(f.Edit29->text(), QStringLiteral("0"));
    EXPECT_EQ(Lamps(f), QStringLiteral("RRRRRRRRRR"));

    // SEND: the values are taken into the record as for any card, nothing
    // reaches the card, and the controls stay as the operator left them.
    TypeInto(f.Edit11, QStringLiteral("300"));
    TypeInto(f.Edit14, QStringLiteral("7"));
    Click(f.CheckBox1);
    Click(f.Button10);
    EXPECT_EQ(card->outputReportCount(), 0u);
    EXPECT_EQ(CurrentCard, shown);
    EXPECT_EQ(CurrentCard->SerValue[2], 300);
    EXPECT_EQ(CurrentCard->OutputImage.motor(1), 7);
    EXPECT_EQ(CurrentCard->OutputImage.digitalOutputs(), 1);
    EXPECT_EQ(SerTexts(f), (QStringList{"0", "300", "0", "0"}));
    EXPECT_EQ(f.Edit14->text(), QStringLiteral("7"));
    EXPECT_EQ(f.TrackBar1->value(), 0);

    // The slider: Ser-1 follows it, nothing is sent.
    f.TrackBar1->setFocus();
    QTest::keyClick(f.TrackBar1, Qt::Key_Right);
    EXPECT_EQ(f.TrackBar1->value(), 1);
    EXPECT_EQ(f.Edit10->text(), QStringLiteral("1"));
    EXPECT_EQ(CurrentCard->SerValue[1], 1);
    EXPECT_EQ(card->outputReportCount(), 0u);

    // Still listed and shown; the inputs still 0.
    EXPECT_EQ(rig.Entries(), QStringList{"4"});
    EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(CurrentCard, shown);
    QTest::qWait(100);
    EXPECT_EQ(AnalogTexts(f), kZeros);
    EXPECT_EQ(Lamps(f), QStringLiteral("RRRRRRRRRR"));
}

TEST(StartUp, NoCardAttachedShowsAnEmptySelectorAndTicksDoNothing)
{
    Rig rig;
    rig.Start();
    TForm1& f = rig.form();
    EXPECT_EQ(f.ComboBox2->count(), 0);
    EXPECT_EQ(CurrentCard, nullptr);
    // Ticks run without a card and change nothing.
    f.ThreadedTimer1Timer(nullptr);
    EXPECT_EQ(AnalogTexts(f), QStringList(8, QString()));
    EXPECT_EQ(f.Edit29->text(), QString());
    EXPECT_EQ(Lamps(f), QStringLiteral("RRRRRRRRRR"));
}

// ------------------------------------------------------------ selection

TEST(Selection, StartWithOneOrTwoCards)
{
    struct Case {
        std::vector<int> numbers;
    };
    for (const Case& c : {Case{{3}}, Case{{3, 7}}, Case{{12, 5, 9}}}) {
        SCOPED_TRACE(c.numbers.size());
        Rig rig;
        std::vector<std::shared_ptr<SimulatedDevice>> cards;
        QStringList expected;
        for (int n : c.numbers) {
            cards.push_back(rig.Plug(n));
            expected << QString::number(n);
        }
        rig.Start();
        TForm1& f = rig.form();

        // Listed in the order found, the first selected and shown.
        EXPECT_EQ(rig.Entries(), expected);
        EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
        ASSERT_NE(CurrentCard, nullptr);
        EXPECT_EQ(CurrentCard->CardNumber, c.numbers[0]);
        EXPECT_EQ(SerTexts(f), QStringList(4, QStringLiteral("0")));
        EXPECT_EQ(AnalogTexts(f), kZeros);
        EXPECT_TRUE(f.RadioButton1->isChecked());
        EXPECT_EQ(f.TrackBar1->value(), 0);
        // Each card got exactly one report: the reset.
        for (const auto& card : cards)
            EXPECT_EQ(card->outputReports(), std::vector<std::vector<uint8_t>>{kResetReport});
    }
}

TEST(Selection, SecondCardPluggedWhileTheFirstIsShown)
{
    Rig rig;
    auto first = rig.Plug(3);
    rig.Start();
    TForm1& f = rig.form();
    rig.SendInputs(first, {10, 20, 30, 40, 50, 60, 70, 80, 1, 0});
    ASSERT_TRUE(WaitFor([&] { return f.Edit6->text() == QLatin1String("10"); }));
    first->clearOutputReports();

    auto second = rig.PlugAndWait(8);
    EXPECT_EQ(rig.Entries(), (QStringList{"3", "8"}));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
    ASSERT_NE(CurrentCard, nullptr);
    EXPECT_EQ(CurrentCard->CardNumber, 3);
    EXPECT_EQ(AnalogTexts(f), (QStringList{"10", "20", "30", "40", "50", "60", "70", "80"}));
    EXPECT_EQ(second->outputReports(), std::vector<std::vector<uint8_t>>{kResetReport});
    EXPECT_EQ(first->outputReportCount(), 0u);
}

TEST(Selection, UnplugTheShownCardThenPlugAnother)
{
    Rig rig;
    auto shown = rig.Plug(3);
    auto other = rig.Plug(4);
    rig.Start();
    TForm1& f = rig.form();
    rig.SendInputs(shown, {1, 2, 3, 4, 5, 6, 7, 8, 0x05, 0x02});
    ASSERT_TRUE(WaitFor([&] { return f.Edit29->text() == QLatin1String("517"); }));
    const QString lampsBefore = Lamps(f);
    EXPECT_EQ(lampsBefore, QStringLiteral("WRWRRRRRRW"));
    f.Edit13->setText(QStringLiteral("9"));
    f.Edit14->setText(QStringLiteral("6"));
    f.CheckBox2->setChecked(true);
    Click(f.RadioButton2);
    other->clearOutputReports();

    rig.UnplugAndWait(shown);

    // An-1..An-4 and the Ser boxes blank; no entry selected; the rest kept.
    EXPECT_EQ(CurrentCard, nullptr);
    EXPECT_EQ(rig.Entries(), QStringList{"4"});
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
    EXPECT_EQ(AnalogTexts(f), (QStringList{"", "", "", "", "5", "6", "7", "8"}));
    EXPECT_EQ(SerTexts(f), kBlank4);
    EXPECT_EQ(f.Edit29->text(), QStringLiteral("517"));
    EXPECT_EQ(Lamps(f), lampsBefore);
    EXPECT_TRUE(f.RadioButton2->isChecked());
    EXPECT_EQ(f.Edit14->text(), QStringLiteral("6"));
    EXPECT_TRUE(f.CheckBox2->isChecked());
    // The display stops changing: a tick and another card's input leave it.
    rig.SendInputs(other, {99, 99, 99, 99, 99, 99, 99, 99, 0xFF, 3});
    f.ThreadedTimer1Timer(nullptr);
    EXPECT_EQ(AnalogTexts(f), (QStringList{"", "", "", "", "5", "6", "7", "8"}));
    EXPECT_EQ(Lamps(f), lampsBefore);
    EXPECT_EQ(other->outputReportCount(), 0u);

    // A card plugged now becomes the current card at once and is shown.
    auto next = rig.PlugAndWait(11);
    EXPECT_EQ(rig.Entries(), (QStringList{"4", "11"}));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 1);
    ASSERT_NE(CurrentCard, nullptr);
    EXPECT_EQ(CurrentCard->CardNumber, 11);
    EXPECT_EQ(SerTexts(f), QStringList(4, QStringLiteral("0")));
    EXPECT_EQ(AnalogTexts(f), kZeros);
    EXPECT_EQ(f.Edit29->text(), QStringLiteral("0")); // input slot 9
    ASSERT_TRUE(WaitFor([&] { return Lamps(f) == QLatin1String("RRRRRRRRRR"); }));
}

TEST(Selection, UnplugAnotherCardKeepsTheSelection)
{
    Rig rig;
    auto a = rig.Plug(1);
    auto b = rig.Plug(2);
    auto c = rig.Plug(3);
    rig.Start();
    TForm1& f = rig.form();
    PickEntry(f, 2);
    ASSERT_EQ(CurrentCard->CardNumber, 3);
    f.Edit10->setText(QStringLiteral("keep"));

    rig.UnplugAndWait(a);
    EXPECT_EQ(rig.Entries(), (QStringList{"2", "3"}));
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("3"));
    ASSERT_NE(CurrentCard, nullptr);
    EXPECT_EQ(CurrentCard->CardNumber, 3);
    EXPECT_EQ(f.Edit10->text(), QStringLiteral("keep")); // nothing blanked
}

TEST(Selection, TwoCardsWithOneNumberGoTogether)
{
    Rig rig;
    auto a = rig.Plug(5);
    auto b = rig.Plug(5);
    auto c = rig.Plug(6);
    rig.Start();
    TForm1& f = rig.form();
    EXPECT_EQ(rig.Entries(), (QStringList{"5", "5", "6"}));
    rig.UnplugAndWait(b);
    EXPECT_EQ(rig.Entries(), QStringList{"6"});
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
    EXPECT_EQ(CurrentCard, nullptr);
}

// ------------------------------------------------------------ display

TEST(Display, DigitalInputsShowAsNumberAndLamps)
{
    struct Case {
        uint8_t slot8, slot9;
        const char* number;
        const char* lamps;
    };
    const Case cases[] = {
        {165, 6, "677", "WRWRRWRWRW"},
        {0, 0, "0", "RRRRRRRRRR"},
        {255, 3, "1023", "WWWWWWWWWW"},
        {0x0F, 0x06, "527", "WWWWRRRRRW"},
        {0x80, 0xFC, "128", "RRRRRRRWRR"}, // bits 2..7 of slot 9 are shown nowhere
    };
    Rig rig;
    auto card = rig.Plug(3);
    rig.Start();
    TForm1& f = rig.form();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        rig.SendInputs(card, {11, 22, 33, 44, 55, 66, 77, 88, c.slot8, c.slot9});
        ASSERT_TRUE(WaitFor([&] { return f.Edit29->text() == QLatin1String(c.number); }));
        EXPECT_EQ(Lamps(f), QString::fromLatin1(c.lamps));
        EXPECT_EQ(AnalogTexts(f), (QStringList{"11", "22", "33", "44", "55", "66", "77", "88"}));
    }
}

TEST(Display, TextTypedIntoEdit29IsOverwrittenAtTheNextTick)
{
    Rig rig;
    auto card = rig.Plug(3);
    rig.Start();
    TForm1& f = rig.form();
    rig.SendInputs(card, {0, 0, 0, 0, 0, 0, 0, 0, 165, 6});
    ASSERT_TRUE(WaitFor([&] { return f.Edit29->text() == QLatin1String("677"); }));

    TypeInto(f.Edit29, QStringLiteral("hello"));
    EXPECT_EQ(f.Edit29->text(), QStringLiteral("hello"));
    EXPECT_TRUE(WaitFor([&] { return f.Edit29->text() == QLatin1String("677"); }));
}

// The refresh runs every 50 ms: the panel's own timer, measured over twenty
// ticks. Each tick shows as one change of An-1, since the slot it shows is
// changed after every write. The median interval is 50 ms plus what it takes
// the main thread to get to each tick; the band leaves room for a busy
// machine and still fails a timer of 100 ms (or of 25).
TEST(Display, TheRefreshComesEveryFiftyMilliseconds)
{
    Rig rig;
    rig.Plug(3);
    rig.Start();
    TForm1& f = rig.form();
    ASSERT_NE(CurrentCard, nullptr);

    QElapsedTimer clock;
    clock.start();
    std::vector<double> ticks; // ms
    QObject::connect(f.Edit6, &QLineEdit::textChanged, f.Edit6, [&] {
        ticks.push_back(clock.nsecsElapsed() / 1e6);
        if (CurrentCard) CurrentCard->Inputs[0] = (CurrentCard->Inputs[0] + 1) % 256;
    });
    CurrentCard->Inputs[0] = 1; // the box shows 0: the next tick writes
    ASSERT_TRUE(WaitFor([&] { return ticks.size() >= 21; }, 30000)) << ticks.size() << " ticks";

    std::vector<double> intervals;
    for (size_t i = 1; i < ticks.size(); ++i) intervals.push_back(ticks[i] - ticks[i - 1]);
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::string all;
    for (double ms : intervals) all += std::to_string(static_cast<int>(ms)) + " ";
    EXPECT_GE(median, 45.0) << "intervals (ms): " << all;
    EXPECT_LT(median, 85.0) << "intervals (ms): " << all;
}

// The operator selects the text of a box to copy it. The refresh writes every
// box on every tick, but a box whose text stays the same keeps its selection
// and cursor: only a changed text replaces them.
TEST(Display, ASelectionSurvivesTheRefreshWhileTheTextStays)
{
    Rig rig;
    auto card = rig.Plug(3);
    rig.Start();
    TForm1& f = rig.form();
    std::array<uint8_t, 10> inputs{10, 20, 30, 40, 50, 60, 70, 80, 165, 6};
    rig.SendInputs(card, inputs);
    ASSERT_TRUE(WaitFor([&] { return f.Edit29->text() == QLatin1String("677"); }));

    QLineEdit* const boxes[] = {f.Edit6, f.Edit7, f.Edit8, f.Edit9, f.Edit26, f.Edit25, f.Edit24, f.Edit23, f.Edit29};
    for (QLineEdit* box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        const QString text = box->text();
        Click(box);
        QTest::keyClick(box, Qt::Key_Home);
        QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
        ASSERT_EQ(box->selectedText().toStdString(), text.toStdString());

        // A tick has run once another box shows a new value: the input word
        // while an analog box is selected, An-1 while the input word is.
        QLineEdit* const other = box == f.Edit29 ? f.Edit6 : f.Edit29;
        if (box == f.Edit29) ++inputs[0];
        else inputs[8] ^= 1;
        rig.SendInputs(card, inputs);
        const QString before = other->text();
        ASSERT_TRUE(WaitFor([&] { return other->text() != before; })) << "no tick";

        EXPECT_EQ(box->text().toStdString(), text.toStdString());
        EXPECT_EQ(box->selectedText().toStdString(), text.toStdString());
        EXPECT_EQ(box->cursorPosition(), text.size());
    }

    // A lamp whose colour stays is not repainted; one whose colour changes is.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } in1, in2;
    f.Shape8->installEventFilter(&in1);
    f.Shape9->installEventFilter(&in2);
    for (int round = 0; round < 3; ++round) {
        inputs[8] ^= 1; // IN1 toggles, IN2 stays
        rig.SendInputs(card, inputs);
        const QColor expected = (inputs[8] & 1) ? Qt::white : Qt::red;
        ASSERT_TRUE(WaitFor([&] { return f.Shape8->brushColor() == expected && in1.paints > round; }));
    }
    EXPECT_EQ(in2.paints, 0);
}

TEST(Display, ShowCardPutsSlotNineAloneInEdit29)
{
    Rig rig;
    auto a = rig.Plug(3);
    auto b = rig.Plug(4);
    rig.Start();
    TForm1& f = rig.form();
    rig.SendInputs(b, {1, 2, 3, 4, 5, 6, 7, 8, 165, 6});
    c_ser* second = CardList[1];

    // Straight after showing, before any tick: slot 9, not 677.
    f.ShowCard(second);
    EXPECT_EQ(f.Edit29->text(), QStringLiteral("6"));
    EXPECT_EQ(AnalogTexts(f), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

} // namespace
