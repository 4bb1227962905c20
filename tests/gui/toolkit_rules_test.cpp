// The event rules the handlers rely on: which changes of the selector, the
// radio buttons and the slider raise their events, when and how often.
#include <QAbstractItemView>
#include <QApplication>
#include <QKeySequence>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"

namespace {

class ToolkitRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>(mainThread);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // A record for an entry: the handlers that a pick runs show it. It has
    // no device, so nothing is sent.
    c_ser* Record(int number)
    {
        records.push_back(std::make_unique<c_ser>());
        records.back()->CardNumber = static_cast<uint16_t>(number);
        return records.back().get();
    }

    std::vector<std::unique_ptr<c_ser>> records; // outlive the window
    QtMainThread mainThread;
    std::unique_ptr<TForm1> form;
};

// ------------------------------------------------------------ card selector

TEST_F(ToolkitRules, SelectorChangesOnlyOnTheOperatorsPick)
{
    TComboBox* combo = form->ComboBox2;
    QSignalSpy change(combo, &TComboBox::Change);

    // Appending never selects, not even into an empty list.
    combo->AddEntry("3", Record(3));
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->AddEntry("7", Record(7));
    combo->AddEntry("12", Record(12));
    EXPECT_EQ(combo->currentIndex(), -1);

    // Selecting from the program, and clearing the selection.
    combo->setCurrentIndex(1);
    combo->setCurrentIndex(-1);
    combo->setCurrentIndex(2);
    // Appending keeps the selection.
    combo->AddEntry("20", Record(20));
    EXPECT_EQ(combo->currentText(), QStringLiteral("12"));
    EXPECT_EQ(change.count(), 0);

    // The operator: keyboard (arrow keys) on the closed list.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(change.count(), 1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("7"));

    // The operator: the mouse in the dropped-down list.
    PickEntry(*form, 0);
    EXPECT_EQ(change.count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("3"));

    // The operator: typing the first character of an entry.
    QTest::keyClick(combo, Qt::Key_2);
    EXPECT_EQ(change.count(), 3);
    EXPECT_EQ(combo->currentText(), QStringLiteral("20"));

    // Text typed never enters the list.
    QTest::keyClicks(combo, "999");
    EXPECT_EQ(combo->count(), 4);
    EXPECT_FALSE(combo->isEditable());
}

TEST_F(ToolkitRules, RemovingEntriesKeepsTheSelectedOneAndRunsNothing)
{
    TComboBox* combo = form->ComboBox2;
    for (int n = 1; n <= 5; ++n) combo->AddEntry(QString::number(n), Record(n));
    combo->setCurrentIndex(3); // "4"
    QSignalSpy change(combo, &TComboBox::Change);

    combo->RemoveEntry(0); // above the selected one: it moves up and stays selected
    EXPECT_EQ(combo->currentText(), QStringLiteral("4"));
    EXPECT_EQ(combo->currentIndex(), 2);
    combo->RemoveEntry(3); // below it
    EXPECT_EQ(combo->currentText(), QStringLiteral("4"));
    combo->RemoveEntry(2); // the selected one: none is selected then
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->RemoveEntry(0); // with none selected, none stays selected
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(change.count(), 0);
}

// ------------------------------------------------------------ radio buttons

// Records, for each Click, the button and whether the other three were
// already unchecked at that moment.
struct ClickLog {
    std::vector<std::pair<int, bool>> clicks;
};

TEST_F(ToolkitRules, CheckingARadioButtonUnchecksTheOthersThenClicks)
{
    TRadioButton* radios[] = {form->RadioButton1, form->RadioButton2, form->RadioButton3, form->RadioButton4};
    ClickLog log;
    for (int k = 0; k < 4; ++k) {
        QObject::connect(radios[k], &TRadioButton::Click, [&, k] {
            bool othersClear = radios[k]->isChecked();
            for (int j = 0; j < 4; ++j)
                if (j != k && radios[j]->isChecked()) othersClear = false;
            log.clicks.emplace_back(k + 1, othersClear);
        });
    }

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::pair<int, bool>> clicks; // expected
        int checked;                              // expected checked button, 0 for none
    };
    const Step steps[] = {
        {"program checks 2", [&] { radios[1]->setChecked(true); }, {{2, true}}, 2},
        {"program checks 2 again", [&] { radios[1]->setChecked(true); }, {}, 2},
        {"operator clicks 4", [&] { Click(radios[3]); }, {{4, true}}, 4},
        {"operator clicks 4 again", [&] { Click(radios[3]); }, {}, 4},
        {"program unchecks 4", [&] { radios[3]->setChecked(false); }, {}, 4},
        {"operator presses Space on 4", [&] { QTest::keyClick(radios[3], Qt::Key_Space); }, {}, 4},
        {"program checks 1", [&] { radios[0]->setChecked(true); }, {{1, true}}, 1},
        {"operator clicks 3", [&] { Click(radios[2]); }, {{3, true}}, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        log.clicks.clear();
        s.act();
        EXPECT_EQ(log.clicks, s.clicks);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(radios[k]->isChecked(), k + 1 == s.checked) << "button " << k + 1;
    }
}

// ------------------------------------------------------------ slider

TEST_F(ToolkitRules, SliderSetByTheProgramIsClampedAndChangesOnlyWhenItMoves)
{
    TTrackBar* slider = form->TrackBar1;
    struct Case {
        int from, set, expected, changes;
    };
    const Case cases[] = {
        {0, 500, 500, 1}, {500, 500, 500, 0}, {500, 2000, 1023, 1}, {1023, 5000, 1023, 0},
        {1023, 1023, 1023, 0}, {10, -5, 0, 1}, {0, -1, 0, 0},  {0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " set " << c.set);
        slider->setValue(c.from);
        QSignalSpy change(slider, &TTrackBar::Change);
        slider->setValue(c.set);
        EXPECT_EQ(slider->value(), c.expected);
        EXPECT_EQ(change.count(), c.changes);
    }
}

TEST_F(ToolkitRules, EveryKeyOnTheSliderChangesOnceEvenAtTheEnds)
{
    TTrackBar* slider = form->TrackBar1;
    slider->setFocus();
    std::vector<int> seen; // the value each Change finds
    QObject::connect(slider, &TTrackBar::Change, [&] { seen.push_back(slider->value()); });

    struct Case {
        int from;
        Qt::Key key;
        int expected;
    };
    const Case cases[] = {
        {100, Qt::Key_Right, 101},  {100, Qt::Key_Left, 99},        {100, Qt::Key_PageUp, 102},
        {100, Qt::Key_PageDown, 98}, {0, Qt::Key_Left, 0},           {0, Qt::Key_Down, 0},
        {0, Qt::Key_PageDown, 0},    {1023, Qt::Key_Right, 1023},    {1023, Qt::Key_Up, 1023},
        {1023, Qt::Key_PageUp, 1023}, {1022, Qt::Key_PageUp, 1023},  {1, Qt::Key_PageDown, 0},
        {500, Qt::Key_Home, 0},      {500, Qt::Key_End, 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << QKeySequence(c.key).toString().toStdString());
        slider->setValue(c.from);
        seen.clear();
        QTest::keyClick(slider, c.key);
        EXPECT_EQ(slider->value(), c.expected);
        EXPECT_EQ(seen, std::vector<int>{c.expected});
    }
}

QRect HandleRect(QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

TEST_F(ToolkitRules, ClickBesideTheThumbPagesByTwoAndChangesOnce)
{
    TTrackBar* slider = form->TrackBar1;
    std::vector<int> seen;
    QObject::connect(slider, &TTrackBar::Change, [&] { seen.push_back(slider->value()); });

    slider->setValue(500);
    seen.clear();
    QRect handle = HandleRect(slider);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(handle.right() + 20, handle.center().y()));
    EXPECT_EQ(seen, std::vector<int>{502});

    seen.clear();
    handle = HandleRect(slider);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(handle.left() - 20, handle.center().y()));
    EXPECT_EQ(seen, std::vector<int>{500});

    // At the minimum, a click beside the thumb on the low side is possible
    // only at its very edge; the keys cover the ends. Here the high side.
    slider->setValue(1022);
    seen.clear();
    handle = HandleRect(slider);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(handle.left() - 5, handle.center().y()));
    EXPECT_EQ(seen, std::vector<int>{1020});
}

TEST_F(ToolkitRules, EachDragStepChangesOnceWithTheNewPosition)
{
    TTrackBar* slider = form->TrackBar1;
    std::vector<int> seen;
    QObject::connect(slider, &TTrackBar::Change, [&] { seen.push_back(slider->value()); });

    const QRect handle = HandleRect(slider);
    QPoint at = handle.center();
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    EXPECT_TRUE(slider->isSliderDown());
    std::vector<int> positions;
    for (int step = 0; step < 5; ++step) {
        at += QPoint(15, 0);
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        positions.push_back(slider->value());
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);

    // Each step moved the thumb, and each move raised exactly one change
    // that found the slider at its new position.
    EXPECT_EQ(seen, positions);
    ASSERT_EQ(positions.size(), 5u);
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);
}

// ------------------------------------------------------------ texts and lamps

TEST_F(ToolkitRules, SettingTextsAndLampColoursRunsNothing)
{
    QSignalSpy combo(form->ComboBox2, &TComboBox::Change);
    QSignalSpy slider(form->TrackBar1, &TTrackBar::Change);
    QSignalSpy send(form->Button10, &QPushButton::clicked);
    std::vector<std::unique_ptr<QSignalSpy>> radios;
    for (TRadioButton* r : {form->RadioButton1, form->RadioButton2, form->RadioButton3, form->RadioButton4})
        radios.push_back(std::make_unique<QSignalSpy>(r, &TRadioButton::Click));

    for (QLineEdit* box : form->findChildren<QLineEdit*>()) box->setText(QStringLiteral("77"));
    for (TShape* lamp : form->findChildren<TShape*>()) lamp->setBrushColor(Qt::white);
    QApplication::processEvents();

    EXPECT_EQ(combo.count() + slider.count() + send.count(), 0);
    for (const auto& spy : radios) EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(form->TrackBar1->value(), 0);
    EXPECT_FALSE(form->RadioButton1->isChecked());
}

} // namespace
