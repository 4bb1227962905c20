// The output controls at the report level: what the SEND button, the slider
// and the channel buttons send to the current card, byte for byte.
#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"

namespace {

using Reports = std::vector<DecodedReport>;

class OutputControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = rig.Plug(3);
        rig.Start();
        // The start-up report (the reset) is not what these tests look at.
        ASSERT_EQ(card->outputReportCount(), 1u);
        card->clearOutputReports();
    }

    TForm1& f() { return rig.form(); }
    Reports Sent(const std::shared_ptr<SimulatedDevice>& device) const { return DecodeAll(device->outputReports()); }
    Reports Sent() const { return Sent(card); }
    void Send() { Click(f().Button10); }

    Rig rig;
    std::shared_ptr<SimulatedDevice> card;
};

MATCHER_P3(Carries, ser, motor, digital, "")
{
    return arg.reportId == 0 && arg.ser == ser && arg.motor == motor && arg.digital == digital && arg.trailingZero;
}

using Ser = std::array<int, 4>;
using Motor = std::array<int, 4>;
const Motor kNoMotor{0, 0, 0, 0};

// The decoder the tests read reports with, on a report worked out by hand:
// Ser values 0, 1023, 512 and 1 give image bytes FF 00 FF FE C7.
TEST(DecodeHelper, ReadsSerValuesMotorsAndDigitalOutputs)
{
    const std::vector<uint8_t> report = {0, 0xFF, 0x00, 0xFF, 0xFE, 0xC7, 1, 2, 3, 255, 0x81, 0, 0, 0, 0, 0, 0};
    EXPECT_THAT(Decode(report), Carries(Ser{0, 1023, 512, 1}, (Motor{1, 2, 3, 255}), 0x81));
    std::vector<uint8_t> dirty = report;
    dirty[12] = 1;
    EXPECT_FALSE(Decode(dirty).trailingZero);
}

// ------------------------------------------------------------ SEND

TEST_F(OutputControls, SendReadsEachSerBoxThroughTheNumericConversion)
{
    // Ser-2 holds 300 first; then each text is sent in turn.
    TypeInto(f().Edit11, QStringLiteral("300"));
    Send();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].ser, (Ser{0, 300, 0, 0}));

    struct Case {
        const char* text;
        int expected; // Ser-2 afterwards
    };
    const Case cases[] = {
        {"", 300},     // empty: the stored value stays
        {"1024", 300}, // out of range
        {"5 ", 300},   // trailing space
        {"-1", 300},   // below range
        {"abc", 300},  //
        {"  5", 5},    // leading spaces
        {"$1F", 31},   // hexadecimal
        {"1023", 1023},
        {"0x10", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        card->clearOutputReports();
        TypeInto(f().Edit11, QString::fromLatin1(c.text));
        Send();
        const Reports sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ser, (Ser{0, c.expected, 0, 0}));
        EXPECT_EQ(CurrentCard->SerValue[2], c.expected);
        EXPECT_EQ(f().Edit11->text(), QString::fromLatin1(c.text)); // left as typed
        EXPECT_EQ(f().TrackBar1->value(), 0);                       // not moved
    }
}

TEST_F(OutputControls, SendReadsBoxesLongerThanQtsDefaultLimit)
{
    // 40,000 spaces and then "5": longer than the 32,767 characters a
    // QLineEdit takes by default. Most of the spaces go in at once (typing
    // each key into a growing text takes minutes), by the same insertion
    // that typing uses; the end is typed.
    for (QLineEdit* box : {f().Edit11, f().Edit14}) {
        SCOPED_TRACE(box->objectName().toStdString());
        TypeInto(box, QString());
        box->insert(QString(39995, QLatin1Char(' ')));
        QTest::keyClicks(box, QStringLiteral("     5"));
        EXPECT_EQ(box->text().size(), 40001);
    }
    Send();
    const Reports sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(sent[0], Carries(Ser{0, 5, 0, 0}, (Motor{5, 0, 0, 0}), 0));
}

TEST_F(OutputControls, SendPressedFromTheKeyboardSendsOnce)
{
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        card->clearOutputReports();
        f().Button10->setFocus();
        QTest::keyClick(f().Button10, key);
        EXPECT_EQ(card->outputReportCount(), 1u);
    }
}

TEST_F(OutputControls, SendTakesMotorBytesAsZeroWhenNotABytesValue)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {{"200", 200}, {"256", 0}, {"abc", 0}, {"", 0}, {"255", 255}, {"-1", 0}, {"$FF", 255}};
    QLineEdit* boxes[] = {f().Edit14, f().Edit15, f().Edit27, f().Edit28};
    for (int m = 0; m < 4; ++m) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "motor " << m + 1 << " text \"" << c.text << "\"");
            for (QLineEdit* b : boxes) TypeInto(b, QStringLiteral("9"));
            TypeInto(boxes[m], QString::fromLatin1(c.text));
            card->clearOutputReports();
            Send();
            ASSERT_EQ(Sent().size(), 1u);
            Motor expected{9, 9, 9, 9};
            expected[m] = c.expected;
            EXPECT_EQ(Sent()[0].motor, expected);
            EXPECT_EQ(boxes[m]->text(), QString::fromLatin1(c.text));
        }
    }
}

TEST_F(OutputControls, SendTakesTheDigitalOutputsFromTheCheckBoxes)
{
    QCheckBox* boxes[] = {f().CheckBox1, f().CheckBox2, f().CheckBox3, f().CheckBox4,
                          f().CheckBox5, f().CheckBox6, f().CheckBox7, f().CheckBox8};
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j + 1);
        card->clearOutputReports();
        Click(boxes[j]);
        Send();
        ASSERT_EQ(Sent().size(), 1u);
        EXPECT_EQ(Sent()[0].digital, (1 << (j + 1)) - 1); // boxes 1..j+1 ticked
    }
    Click(f().CheckBox1);
    card->clearOutputReports();
    Send();
    EXPECT_EQ(Sent()[0].digital, 0xFE);
}

TEST_F(OutputControls, DigitalOutputsChangeOnlyOnSend)
{
    Click(f().CheckBox1);
    f().TrackBar1->setFocus();
    QTest::keyClick(f().TrackBar1, Qt::Key_Right);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_THAT(Sent()[0], Carries(Ser{1, 0, 0, 0}, kNoMotor, 0));
    Send();
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_THAT(Sent()[1], Carries(Ser{1, 0, 0, 0}, kNoMotor, 1));
    // Unticked again: the slider keeps sending what SEND stored.
    Click(f().CheckBox1);
    QTest::keyClick(f().TrackBar1, Qt::Key_Right);
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_THAT(Sent()[2], Carries(Ser{2, 0, 0, 0}, kNoMotor, 1));
}

TEST_F(OutputControls, NothingIsSentWithoutACurrentCard)
{
    auto other = rig.PlugAndWait(4);
    rig.UnplugAndWait(card);
    ASSERT_EQ(CurrentCard, nullptr);
    other->clearOutputReports();

    f().TrackBar1->setFocus();
    QTest::keyClick(f().TrackBar1, Qt::Key_End);
    EXPECT_EQ(f().TrackBar1->value(), 1023); // the slider moves
    TypeInto(f().Edit12, QStringLiteral("40"));
    Click(f().RadioButton3);
    EXPECT_TRUE(f().RadioButton3->isChecked());
    Send();

    EXPECT_EQ(other->outputReportCount(), 0u);
    EXPECT_EQ(f().Edit10->text(), QString());
    EXPECT_EQ(f().Edit12->text(), QStringLiteral("40"));
    EXPECT_EQ(f().TrackBar1->value(), 1023);
}

// ------------------------------------------------------------ slider

TEST_F(OutputControls, SliderSendsTheCheckedChannelWithTheMotorBoxes)
{
    TypeInto(f().Edit10, QStringLiteral("100"));
    TypeInto(f().Edit13, QStringLiteral("7"));
    Send(); // Ser-1 100, Ser-4 7 stored; the slider stays at 0
    TypeInto(f().Edit14, QStringLiteral("7"));
    TypeInto(f().Edit15, QStringLiteral("8"));
    TypeInto(f().Edit27, QStringLiteral("300")); // out of range: 0
    TypeInto(f().Edit28, QStringLiteral("10"));
    Click(f().RadioButton3); // Ser-3 box "0" = slider: nothing sent
    card->clearOutputReports();

    f().TrackBar1->setValue(500);

    EXPECT_EQ(f().Edit12->text(), QStringLiteral("500"));
    EXPECT_EQ(f().Edit10->text(), QStringLiteral("100"));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_THAT(Sent()[0], Carries(Ser{100, 0, 500, 7}, (Motor{7, 8, 0, 10}), 0));
    EXPECT_EQ(CurrentCard->SerValue[3], 500);
}

TEST_F(OutputControls, EverySliderNotificationSendsOneReport)
{
    f().TrackBar1->setFocus();
    const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_PageUp};
    for (Qt::Key k : keys) QTest::keyClick(f().TrackBar1, k);
    // Left at 0 leaves the slider where it was and still sends.
    std::vector<int> ser1;
    for (const DecodedReport& r : Sent()) ser1.push_back(r.ser[0]);
    EXPECT_EQ(ser1, (std::vector<int>{1, 2, 1, 0, 0, 2}));
    EXPECT_EQ(f().Edit10->text(), QStringLiteral("2"));
}

TEST_F(OutputControls, SendWithANewValueInTheCheckedChannelThenMoveTheSlider)
{
    ASSERT_TRUE(f().RadioButton1->isChecked());
    TypeInto(f().Edit10, QStringLiteral("300"));
    Send();
    EXPECT_EQ(f().TrackBar1->value(), 0);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].ser[0], 300);

    f().TrackBar1->setFocus();
    QTest::keyClick(f().TrackBar1, Qt::Key_Right);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].ser[0], 1);
    EXPECT_EQ(f().Edit10->text(), QStringLiteral("1"));
}

// ------------------------------------------------------------ channel buttons

TEST_F(OutputControls, ChannelButtonMovesTheSliderToItsBoxOnlyWhenThatDiffers)
{
    struct Case {
        int slider;      // where the slider stands (channel 1 checked)
        const char* typed;
        bool sends;
    };
    const Case cases[] = {
        {10, "200", true},
        {200, "200", false},
        {10, "2000", false}, // out of range
        {10, "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slider " << c.slider << " typed " << c.typed);
        Click(f().RadioButton1);
        f().TrackBar1->setValue(c.slider);
        Send(); // stores Ser-2 from its box ("0" from ShowCard, or the last case's text if valid)
        const int storedSer2 = CurrentCard->SerValue[2];
        card->clearOutputReports();

        TypeInto(f().Edit11, QString::fromLatin1(c.typed));
        Click(f().RadioButton2);

        EXPECT_TRUE(f().RadioButton2->isChecked());
        if (c.sends) {
            ASSERT_EQ(Sent().size(), 1u);
            EXPECT_EQ(Sent()[0].ser[1], 200);
            EXPECT_EQ(Sent()[0].ser[0], c.slider);
            EXPECT_EQ(f().TrackBar1->value(), 200);
            EXPECT_EQ(CurrentCard->SerValue[2], 200);
        } else {
            EXPECT_EQ(Sent().size(), 0u);
            EXPECT_EQ(f().TrackBar1->value(), c.slider);
            EXPECT_EQ(CurrentCard->SerValue[2], storedSer2); // typed value not stored
        }
        EXPECT_EQ(f().Edit11->text(), QString::fromLatin1(c.typed));
        TypeInto(f().Edit11, QStringLiteral("0"));
    }
}

TEST_F(OutputControls, ChannelButtonRewritesItsBoxAsPlainDecimal)
{
    TypeInto(f().Edit13, QStringLiteral("  $20"));
    Click(f().RadioButton4);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].ser[3], 32);
    EXPECT_EQ(f().Edit13->text(), QStringLiteral("32"));
}

// ------------------------------------------------------------ switching cards

TEST_F(OutputControls, SwitchingCardsAppliesTheBoxesToTheNewCard)
{
    auto second = rig.PlugAndWait(8);
    second->clearOutputReports();
    TypeInto(f().Edit14, QStringLiteral("11"));
    TypeInto(f().Edit28, QStringLiteral("44"));
    Click(f().CheckBox3);

    PickEntry(f(), 1); // slider 0 = the new card's Ser-1: nothing sent
    ASSERT_EQ(CurrentCard->CardNumber, 8);
    EXPECT_EQ(second->outputReportCount(), 0u);

    f().TrackBar1->setFocus();
    QTest::keyClick(f().TrackBar1, Qt::Key_Right);
    Send();
    ASSERT_EQ(Sent(second).size(), 2u);
    EXPECT_THAT(Sent(second)[0], Carries(Ser{1, 0, 0, 0}, (Motor{11, 0, 0, 44}), 0));
    EXPECT_THAT(Sent(second)[1], Carries(Ser{1, 0, 0, 0}, (Motor{11, 0, 0, 44}), 4));
    EXPECT_EQ(card->outputReportCount(), 0u);
}

TEST_F(OutputControls, PickingACardSendsOnlyWhenTheSliderDiffersFromItsSerOne)
{
    auto second = rig.PlugAndWait(8);
    TypeInto(f().Edit15, QStringLiteral("5"));
    Click(f().CheckBox8);
    Send(); // card 3: digital outputs 0x80
    f().TrackBar1->setValue(40); // card 3: Ser-1 = 40
    card->clearOutputReports();
    second->clearOutputReports();

    struct Step {
        int pick;
        int sentTo3, sentTo8; // reports expected
        int ser1;             // Ser-1 of the picked card, where the slider ends
    };
    const Step steps[] = {
        {1, 0, 1, 0},  // card 8: Ser-1 0, slider 40: one report
        {1, 0, 0, 0},  // picked again: slider = Ser-1
        {0, 1, 0, 40}, // back to card 3: slider 0, Ser-1 40
        {0, 0, 0, 40},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "pick " << s.pick);
        PickEntry(f(), s.pick);
        EXPECT_EQ(card->outputReportCount(), static_cast<size_t>(s.sentTo3));
        EXPECT_EQ(second->outputReportCount(), static_cast<size_t>(s.sentTo8));
        EXPECT_TRUE(f().RadioButton1->isChecked());
        EXPECT_EQ(f().TrackBar1->value(), s.ser1);
        EXPECT_EQ(f().Edit10->text(), QString::number(s.ser1));
        if (s.sentTo8) {
            EXPECT_THAT(Sent(second)[0], Carries(Ser{0, 0, 0, 0}, (Motor{0, 5, 0, 0}), 0));
        }
        if (s.sentTo3) {
            EXPECT_THAT(Sent(card)[0], Carries(Ser{40, 0, 0, 0}, (Motor{0, 5, 0, 0}), 0x80));
        }
        card->clearOutputReports();
        second->clearOutputReports();
    }
}

TEST_F(OutputControls, NewCardWithTheSliderAwayFromZeroGetsTwoReports)
{
    auto other = rig.PlugAndWait(4);
    TypeInto(f().Edit27, QStringLiteral("5"));
    f().TrackBar1->setValue(7);
    rig.UnplugAndWait(card); // the slider stays at 7, no card shown
    ASSERT_EQ(f().TrackBar1->value(), 7);

    auto next = rig.PlugAndWait(9);
    // First the slider's move to the new card's Ser-1 (0) with the motor
    // boxes, then the reset. Before the reset the new record's image is all
    // zero, which is what Ser-2..4 = 1023 encode to.
    ASSERT_EQ(Sent(next).size(), 2u);
    EXPECT_THAT(Sent(next)[0], Carries(Ser{0, 1023, 1023, 1023}, (Motor{0, 0, 5, 0}), 0));
    EXPECT_THAT(Sent(next)[1], Carries(Ser{0, 0, 0, 0}, kNoMotor, 0));
    EXPECT_EQ(f().TrackBar1->value(), 0);
}

} // namespace
