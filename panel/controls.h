#pragma once

#include <QColor>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>

// Small controls that give the Qt widgets the event rules the panel's
// handlers are written for: an event runs only where the operator acts, or
// where the program makes a change that the handlers rely on seeing.

// A round lamp: a circle filled with its brush colour and outlined by a solid
// black line one pixel wide. Setting the colour only repaints it.
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

public:
    explicit TShape(QWidget* parent = nullptr);

    QColor brushColor() const { return brushColor_; }
    void setBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brushColor_{Qt::white};
};

// The card selector: a drop-down list that takes no typed text and shows at
// most maxVisibleItems() entries when dropped down. Change() is raised only
// when the operator picks an entry, with the mouse or the keyboard; entries
// added, removed or selected by the program raise nothing, adding an entry
// never selects it, and removing another entry keeps the selected one.
class TComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComboBox(QWidget* parent = nullptr);

    // Appends an entry that carries a pointer; the selection stays as it was.
    void AddEntry(const QString& text, void* data);
    // Removes one entry; the other entries keep their selection. Removing the
    // selected entry leaves none selected.
    void RemoveEntry(int index);
    void* EntryData(int index) const;

signals:
    void Change();
};

// A radio button of one group (the auto-exclusive buttons of one parent).
// When it becomes checked, by the operator or by the program, the group has
// already unchecked the others, and then Click() is raised. Checking the
// checked button and unchecking raise nothing. It is a Tab stop only while it
// is checked; a click still focuses it.
class TRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit TRadioButton(QWidget* parent = nullptr);

signals:
    void Click();
};

// The slider. A position set by the program is clamped to the range and
// raises Change() only if it moved. Every notification from the operator
// (each drag step, key, wheel step or page click, even one that leaves the
// position where it was) raises Change() exactly once, with value() already
// at the new position.
class TTrackBar : public QSlider {
    Q_OBJECT

public:
    explicit TTrackBar(QWidget* parent = nullptr);

signals:
    void Change();

private:
    bool applyingOperatorAction_ = false;
};
