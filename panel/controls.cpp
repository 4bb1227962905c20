#include "panel/controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>

// ---------------------------------------------------------------- TShape

TShape::TShape(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TShape::setBrushColor(const QColor& color)
{
    if (color == brushColor_) return;
    brushColor_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Drawn without smoothing, so that the outline is a solid black line one
    // pixel wide.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(brushColor_);
    // The circle fills the largest square that fits, centred; the outline
    // lies on the square's outermost pixels.
    const int side = qMin(width(), height());
    painter.drawEllipse(QRect((width() - side) / 2, (height() - side) / 2, side - 1, side - 1));
}

// ---------------------------------------------------------------- TComboBox

namespace {

// Styles such as Fusion drop a non-editable combo box down as a menu that
// shows every entry and ignores maxVisibleItems; this one makes it drop down
// a scrolling list that honours it.
class ListPopupStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ComboBox_Popup) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* listPopupStyle()
{
    // One for the whole program; it ends with the application object.
    static QStyle* style = [] {
        auto* s = new ListPopupStyle(QStyleFactory::create(QApplication::style()->name()));
        s->setParent(qApp);
        return s;
    }();
    return style;
}

} // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    setStyle(listPopupStyle());
    // activated is emitted only for the operator's pick (mouse, keys, wheel),
    // never for a change the program makes.
    connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
}

void TComboBox::AddEntry(const QString& text, void* data)
{
    // Qt selects the first entry put into an empty list; undo that so that
    // adding never changes the selection.
    const int selected = currentIndex();
    addItem(text, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
    if (currentIndex() != selected) setCurrentIndex(selected);
}

void TComboBox::RemoveEntry(int index)
{
    // Qt moves the selection to a neighbour when the selected entry goes;
    // clear it first instead. Removing another entry keeps the selected one.
    if (index == currentIndex()) setCurrentIndex(-1);
    removeItem(index);
}

void* TComboBox::EntryData(int index) const
{
    return reinterpret_cast<void*>(itemData(index).value<quintptr>());
}

// ---------------------------------------------------------------- TRadioButton

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent)
{
    setAutoExclusive(true);
    setFocusPolicy(Qt::ClickFocus);
    // Qt unchecks the previously checked button of the group before it
    // reports the new one as toggled on, so the group is consistent here.
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        // Qt's own tab chain enters an exclusive group at its first button,
        // whichever is checked; only the checked one is to be a Tab stop.
        setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        if (checked) emit Click();
    });
}

// ---------------------------------------------------------------- TTrackBar

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // Every operator input (key, wheel, page click, drag step) goes through
    // an action; Qt reports it before it applies the new position and reports
    // valueChanged only when the value moved. Apply the position here, so the
    // handler sees it, and raise Change for the action itself.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
        applyingOperatorAction_ = true;
        setValue(sliderPosition());
        applyingOperatorAction_ = false;
        emit Change();
    });
    // A position set by the program (already clamped by Qt) raises Change
    // only when it moved.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
        if (!applyingOperatorAction_) emit Change();
    });
}
