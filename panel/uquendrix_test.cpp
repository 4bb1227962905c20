#include "panel/uquendrix_test.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtMath>
#include <QScreen>
#include <chrono>
#include <optional>

#include "cardlink/c_ser.h"
#include "cardlink/uusbquendrix.h"
#include "panel/frame_place.h"
#include "support/numeric_conversion.h"
#include "support/tick_timer.h"

TForm1* Form1 = nullptr;
c_ser* CurrentCard = nullptr;
bool FirstActivation = false;

static void InitPanelResources()
{
    // The icon lives in this static library's resources; a static library's
    // resources are registered only when something calls for them.
    Q_INIT_RESOURCE(panel);
}

namespace {

const QColor kLampOff(Qt::red);
const QColor kLampOn(Qt::white);

constexpr int kSliderMax = card::kSerMax; // the slider sweeps a Ser value

std::optional<int32_t> ReadNumber(const QLineEdit* box)
{
    return parseInt32(box->text().toStdString());
}

// A typed motor byte: 0 when it does not convert or lies outside 0..255.
uint8_t MotorByte(const QLineEdit* box)
{
    const auto v = ReadNumber(box);
    return (v && *v >= 0 && *v <= 255) ? static_cast<uint8_t>(*v) : 0;
}

// Where the drawn ink of a text written from x = 0 ends on the right, in
// whole pixels: the text drawn into an image, the last column with any ink.
int DrawnInkRight(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    const int pad = metrics.height();
    QImage image(metrics.horizontalAdvance(text) + 3 * pad, 3 * pad, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(pad, pad + metrics.ascent(), text);
    }
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) != 0) return x + 1 - pad;
    return 0;
}

} // namespace

TForm1::TForm1(MainThread& mainThread, QWidget* parent) : TForm1(mainThread, FontFace(), parent) {}

TForm1::TForm1(MainThread& mainThread, const QString& face, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      face_(face)
{
    Form1 = this;
    InitPanelResources();

    // The layout is given in pixels of a 96-dpi screen. Where Qt scales the
    // window itself (its high-DPI scaling) the logical DPI reads 96 and the
    // factor is 1; otherwise the window is scaled here, in proportion.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        scale_ = screen->logicalDotsPerInchY() / 96.0;

    // The form: controls, places, captions, colours, fonts' styles and
    // heights, focus order. Then what it cannot say: the face, the scaling
    // and the labels' sizes, and the handlers.
    setupUi(this);
    ApplyFonts();
    PlaceControls();
    // A fixed place on the screen (the frame's top-left corner) and a fixed
    // client area, the form's: the window cannot be resized or maximised.
    move(kFrameTopLeft);
    setFixedSize(Px(width()), Px(height()));
    ConnectHandlers();
    // The first control of the focus order has the focus when the window
    // first becomes active.
    Edit7->setFocus();

    ThreadedTimer1 = std::make_unique<TickTimer>(mainThread, std::chrono::milliseconds(50));
    ThreadedTimer1->setOnTimer([this] { ThreadedTimer1Timer(this); });
    ThreadedTimer1->start();

    FormCreate(this);
}

TForm1::~TForm1()
{
    // No tick may run once the controls begin to be destroyed.
    ThreadedTimer1->stop();
    CurrentCard = nullptr;
    if (Form1 == this) Form1 = nullptr;
}

// ------------------------------------------------------------------ layout

QStringList TForm1::FontFaces()
{
    // The face the layout was drawn with, where installed. Otherwise DejaVu
    // Sans Condensed: its label texts come within 0 to 4 pixels of the label
    // sizes of the layout, and at 11 pixels its line is 13 high, as the
    // labels are. Then Liberation Sans (narrower) and DejaVu Sans (wider).
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
            QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
}

QString TForm1::FontFace()
{
    for (const QString& face : FontFaces())
        if (QFontDatabase::hasFamily(face)) return face;
    return QFont().defaultFamily();
}

int TForm1::Px(int pixels) const
{
    return qRound(pixels * scale_);
}

void TForm1::Place(QWidget* widget, const QRect& place) const
{
    widget->setGeometry(Px(place.left()), Px(place.top()), Px(place.width()), Px(place.height()));
}

int TForm1::CharacterHeight(const QWidget* widget)
{
    // The form gives a font's character height where it sets one; the other
    // controls take their parent's.
    for (; widget; widget = widget->parentWidget()) {
        const QVariant height = widget->property("characterHeight");
        if (height.isValid()) return height.toInt();
    }
    return 0;
}

void TForm1::ApplyFonts()
{
    // The form sets the styles (bold, underlined) and the character heights
    // in 96-dpi pixels; here every font takes the face and its height on this
    // screen. A pixel size is the em height: the character height without
    // internal leading. The window's own font took them as soon as the form
    // gave its height (see event()), before the controls were made.
    for (QWidget* widget : findChildren<QWidget*>()) ApplyFont(widget);
}

void TForm1::ApplyFont(QWidget* widget) const
{
    const QVariant height = widget->property("characterHeight");
    if (!height.isValid()) return;
    QFont font = widget->font();
    font.setFamily(face_);
    font.setPixelSize(Px(height.toInt()));
    widget->setFont(font);
}

void TForm1::PlaceControls()
{
    // Places and sizes in the form are pixels of a 96-dpi screen.
    for (QWidget* parent : {static_cast<QWidget*>(this), static_cast<QWidget*>(Panel2)}) {
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget->isWindow()) continue;
            const QRect place = widget->geometry();
            if (widget == StaticText2) {
                // The heading is exactly as wide as its text.
                StaticText2->setGeometry(Px(place.left()), Px(place.top()),
                                         QFontMetrics(StaticText2->font()).horizontalAdvance(StaticText2->text()),
                                         Px(place.height()));
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                SizeToText(label, place);
            } else {
                Place(widget, place);
            }
        }
    }
}

void TForm1::SizeToText(QLabel* label, const QRect& place) const
{
    // A label is sized to its text. The form's sizes are those of the texts
    // in the face the layout was drawn with; in a face that draws a text
    // larger the label grows to it from its place, so that no caption is
    // cut. A text drawn smaller leaves the label at its size in the form,
    // which looks the same on the panel's background. Worked out in 96-dpi
    // pixels and scaled with the rest of the layout; where the window is
    // scaled here, once more in the font it draws with, since hinting does
    // not scale a text's width in proportion.
    QFont font = label->font();
    font.setPixelSize(CharacterHeight(label));
    const QFontMetrics metrics(font);
    int width = Px(WidthForText(font, label->text(), place.width()));
    if (scale_ != 1.0) width = WidthForText(label->font(), label->text(), width);
    label->setGeometry(Px(place.left()), Px(place.top()), width, Px(qMax(place.height(), metrics.height())));
}

int TForm1::WidthForText(const QFont& font, const QString& text, int atLeast)
{
    // The last glyph may ink past the text's advance (a bold "T"): the width
    // holds that too. Its right bearing, negative where it does, is a quick
    // first look; only where the glyph may reach past the width is the text
    // drawn to see its real ink.
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    int width = qMax(atLeast, advance);
    if (!text.isEmpty() && qCeil(advance - qMin<qreal>(0, QFontMetricsF(font).rightBearing(text.back()))) > width)
        width = qMax(width, DrawnInkRight(font, text));
    return width;
}

void TForm1::ConnectHandlers()
{
    connect(ComboBox2, &TComboBox::Change, this, [this] { ComboBox2Change(ComboBox2); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(Button10); });
    connect(TrackBar1, &TTrackBar::Change, this, [this] { TrackBar1Change(TrackBar1); });
    connect(RadioButton1, &TRadioButton::Click, this, [this] { RadioButton1Click(RadioButton1); });
    connect(RadioButton2, &TRadioButton::Click, this, [this] { RadioButton2Click(RadioButton2); });
    connect(RadioButton3, &TRadioButton::Click, this, [this] { RadioButton3Click(RadioButton3); });
    connect(RadioButton4, &TRadioButton::Click, this, [this] { RadioButton4Click(RadioButton4); });
}

bool TForm1::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "characterHeight") {
        // The form sets the window's character height before it makes the
        // controls: with the window's font in place at once, they are made
        // and lay out their texts in it rather than in Qt's default font
        // first.
        ApplyFont(this);
    }
    if (e->type() == QEvent::WindowActivate && !framePlaced_) {
        // Shown and active: the frame can be measured now (see frame_place.h).
        framePlaced_ = true;
        PlaceVisibleFrame(*this, kFrameTopLeft);
    }
    if (e->type() == QEvent::WindowActivate) FormActivate(this);
    return QWidget::event(e);
}

// ------------------------------------------------------------------ start-up

void TForm1::FormCreate(QObject*)
{
    FirstActivation = true;
    CardList.clear();
    CurrentCard = nullptr;
}

void TForm1::FormActivate(QObject*)
{
    if (!FirstActivation) return;
    FirstActivation = false;
    if (HidCtl) HidCtl->HidCtlDeviceChange(this);
}

bool TForm1::FirstActivationPending() const
{
    return FirstActivation;
}

// ------------------------------------------------------------------ cards

void TForm1::AddCard(c_ser* card)
{
    const QString entry = QString::number(card->CardNumber);
    if (!CurrentCard) {
        CurrentCard = card;
        ComboBox2->AddEntry(entry, card);
        ComboBox2->setCurrentIndex(ComboBox2->count() - 1);
        ShowCard(card);
    } else {
        ComboBox2->AddEntry(entry, card);
    }
    ResetOutputsAndSend(*card);
}

void TForm1::RemoveCard(c_ser* card)
{
    if (CurrentCard && CurrentCard->CardNumber == card->CardNumber) ClearDisplay();
    for (int i = ComboBox2->count() - 1; i >= 0; --i) {
        bool ok = false;
        const int number = ComboBox2->itemText(i).toInt(&ok, 10);
        if (ok && number == static_cast<int>(card->CardNumber)) ComboBox2->RemoveEntry(i);
    }
    delete card;
}

void TForm1::ShowCard(c_ser* card)
{
    Edit10->setText(QString::number(card->SerValue[1]));
    Edit11->setText(QString::number(card->SerValue[2]));
    Edit12->setText(QString::number(card->SerValue[3]));
    Edit13->setText(QString::number(card->SerValue[4]));

    QLineEdit* const analog[] = {Edit6, Edit7, Edit8, Edit9, Edit26, Edit25, Edit24, Edit23};
    for (int i = 0; i < 8; ++i) analog[i]->setText(QString::number(card->Inputs[i]));
    // Slot 9 alone; the next tick writes the digital-input number here.
    Edit29->setText(QString::number(card->Inputs[9]));

    // Runs RadioButton1Click if it was not checked yet.
    RadioButton1->setChecked(true);

    const auto v = ReadNumber(Edit10);
    if (v && *v >= 0 && *v <= kSliderMax) TrackBar1->setValue(*v);
}

void TForm1::ClearDisplay()
{
    CurrentCard = nullptr;
    for (QLineEdit* box : {Edit6, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13}) box->clear();
    ComboBox2->setCurrentIndex(-1);
}

void TForm1::ThreadedTimer1Timer(QObject*)
{
    if (!CurrentCard) return;
    const c_ser& card = *CurrentCard;
    QLineEdit* const analog[] = {Edit6, Edit7, Edit8, Edit9, Edit26, Edit25, Edit24, Edit23};
    for (int i = 0; i < 8; ++i) analog[i]->setText(QString::number(card.Inputs[i]));
    const int inputs = DigitalInputNumber(card);
    Edit29->setText(QString::number(inputs));
    TShape* const lamps[] = {Shape8, Shape9, Shape10, Shape11, Shape12, Shape13, Shape14, Shape15, Shape16, Shape17};
    for (int bit = 0; bit < 10; ++bit) lamps[bit]->setBrushColor((inputs >> bit) & 1 ? kLampOn : kLampOff);
}

void TForm1::ComboBox2Change(QObject*)
{
    const int index = ComboBox2->currentIndex();
    if (index < 0) return;
    CurrentCard = static_cast<c_ser*>(ComboBox2->EntryData(index));
    ShowCard(CurrentCard);
}

// ------------------------------------------------------------------ outputs

QLineEdit* TForm1::SerBox(int channel) const
{
    QLineEdit* const boxes[] = {Edit10, Edit11, Edit12, Edit13};
    return boxes[channel - 1];
}

TRadioButton* TForm1::SerRadio(int channel) const
{
    TRadioButton* const radios[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    return radios[channel - 1];
}

void TForm1::TakeMotorBytes(c_ser& card) const
{
    QLineEdit* const motors[] = {Edit14, Edit15, Edit27, Edit28};
    for (int m = 1; m <= card::kMotors; ++m) card.OutputImage.setMotor(m, MotorByte(motors[m - 1]));
}

void TForm1::Button10Click(QObject*)
{
    if (!CurrentCard) return;
    c_ser& card = *CurrentCard;
    for (int k = 1; k <= 4; ++k) {
        const auto v = ReadNumber(SerBox(k));
        if (v && *v >= 0 && *v <= kSliderMax) StoreSerValue(card, k, static_cast<uint16_t>(*v));
    }
    TakeMotorBytes(card);
    QCheckBox* const outputs[] = {CheckBox1, CheckBox2, CheckBox3, CheckBox4,
                                  CheckBox5, CheckBox6, CheckBox7, CheckBox8};
    uint8_t digital = 0;
    for (int j = 0; j < 8; ++j)
        if (outputs[j]->isChecked()) digital |= static_cast<uint8_t>(1u << j);
    card.OutputImage.setDigitalOutputs(digital);
    SendOutputImage(card);
}

void TForm1::TrackBar1Change(QObject*)
{
    SendTrackBarValue();
}

void TForm1::SendTrackBarValue()
{
    if (!CurrentCard) return;
    c_ser& card = *CurrentCard;
    const int position = TrackBar1->value();
    for (int k = 1; k <= 4; ++k) {
        if (!SerRadio(k)->isChecked()) continue;
        SerBox(k)->setText(QString::number(position));
        StoreSerValue(card, k, static_cast<uint16_t>(position));
    }
    TakeMotorBytes(card);
    // The digital outputs keep what the last SEND stored.
    SendOutputImage(card);
}

void TForm1::RadioButtonClick(int channel)
{
    if (!CurrentCard) return;
    const auto v = ReadNumber(SerBox(channel));
    // Moving the slider sends, through TrackBar1Change; where it stands
    // already, nothing is sent.
    if (v && *v >= 0 && *v <= kSliderMax) TrackBar1->setValue(*v);
}

void TForm1::RadioButton1Click(QObject*) { RadioButtonClick(1); }
void TForm1::RadioButton2Click(QObject*) { RadioButtonClick(2); }
void TForm1::RadioButton3Click(QObject*) { RadioButtonClick(3); }
void TForm1::RadioButton4Click(QObject*) { RadioButtonClick(4); }
