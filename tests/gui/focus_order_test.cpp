// The focus order: Tab and Shift+Tab through the whole window, with and
// without a checked radio button, and the focus at the first activation.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"

namespace {

class FocusOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>(mainThread);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // The names met by pressing key `count` times from the focused control.
    static QStringList Walk(int count, bool backwards)
    {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            QWidget* from = QApplication::focusWidget();
            if (!from) break;
            QTest::keyClick(from, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            names << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("-"));
        }
        return names;
    }

    QtMainThread mainThread;
    std::unique_ptr<TForm1> form;
};

const QStringList kBefore = {"Edit7", "Edit8", "Edit9", "Edit10", "Edit11", "Edit12", "Edit13", "ComboBox2"};
const QStringList kAfter = {"TrackBar1", "Button10",  "Edit29",    "Edit6",     "CheckBox1", "CheckBox2",
                            "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7", "CheckBox8",
                            "Edit23",    "Edit24",    "Edit25",    "Edit26",    "Edit14",    "Edit15",
                            "Edit27",    "Edit28"};

TEST_F(FocusOrder, FirstActivationFocusesEdit7)
{
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("Edit7"));
}

// Tab from Edit7 visits the whole order once and comes back to Edit7;
// Shift+Tab visits it the other way round. Only the checked radio button,
// if any, is a stop.
TEST_F(FocusOrder, TabAndShiftTabWalkTheOrder)
{
    struct Case {
        const char* checked; // radio button checked by the program, or none
    };
    for (const Case c : {Case{nullptr}, Case{"RadioButton3"}, Case{"RadioButton1"}, Case{"RadioButton4"}}) {
        SCOPED_TRACE(c.checked ? c.checked : "no radio button checked");
        if (c.checked) form->findChild<QRadioButton*>(QString::fromLatin1(c.checked))->setChecked(true);
        QStringList cycle = kBefore;
        if (c.checked) cycle << QString::fromLatin1(c.checked);
        cycle << kAfter;

        form->Edit7->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form->Edit7);
        QStringList forward = cycle.mid(1);
        forward << "Edit7";
        EXPECT_EQ(Walk(cycle.size(), false), forward);

        QStringList backward;
        for (qsizetype i = cycle.size() - 1; i >= 0; --i) backward << cycle[i];
        EXPECT_EQ(Walk(cycle.size(), true), backward);
    }
}

// A click still focuses an unchecked radio button (and checks it); from
// there Tab goes on to the slider and Shift+Tab back to the selector.
TEST_F(FocusOrder, ClickedRadioButtonTakesTheFocus)
{
    Click(form->RadioButton2);
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), form->RadioButton2);
    EXPECT_EQ(Walk(1, false), QStringList{"TrackBar1"});
    EXPECT_EQ(Walk(2, true), (QStringList{"RadioButton2", "ComboBox2"}));
}

// The analog boxes take the focus and let their text be selected, not
// changed; Edit29 takes typing.
TEST_F(FocusOrder, ReadOnlyBoxesTakeTheFocusButNoTyping)
{
    form->Edit6->setText(QStringLiteral("42"));
    Click(form->Edit6);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit6);
    QTest::keyClick(form->Edit6, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->Edit6->selectedText(), QStringLiteral("42"));
    QTest::keyClicks(form->Edit6, "7");
    QTest::keyClick(form->Edit6, Qt::Key_Backspace);
    EXPECT_EQ(form->Edit6->text(), QStringLiteral("42"));

    Click(form->Edit29);
    QTest::keyClicks(form->Edit29, "abc");
    EXPECT_EQ(form->Edit29->text(), QStringLiteral("abc"));
}

TEST_F(FocusOrder, PanelAndHeadingTakeNoFocus)
{
    EXPECT_EQ(form->Panel2->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->StaticText2->focusPolicy(), Qt::NoFocus);
}

} // namespace

namespace {

// Left and Right move the check, and the focus with it, along the row of
// radio buttons, although the unchecked ones are no Tab stops.
TEST_F(FocusOrder, ArrowKeysMoveAlongTheRadioButtons)
{
    TRadioButton* radios[] = {form->RadioButton1, form->RadioButton2, form->RadioButton3, form->RadioButton4};
    radios[0]->setChecked(true);
    radios[0]->setFocus();
    struct Step {
        Qt::Key key;
        int to;
    };
    for (const Step s : {Step{Qt::Key_Right, 1}, Step{Qt::Key_Right, 2}, Step{Qt::Key_Right, 3}, Step{Qt::Key_Left, 2}}) {
        SCOPED_TRACE(s.to);
        QTest::keyClick(QApplication::focusWidget(), s.key);
        EXPECT_EQ(QApplication::focusWidget(), radios[s.to]);
        EXPECT_TRUE(radios[s.to]->isChecked());
    }
    // The Tab stop followed the check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->TrackBar1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), radios[2]);
}

} // namespace
