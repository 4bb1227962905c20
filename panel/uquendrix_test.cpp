#include "panel/uquendrix_test.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <chrono>
#include <optional>

#include "cardlink/c_ser.h"
#include "cardlink/uusbquendrix.h"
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

const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
const QColor kCream(0xFF, 0xFB, 0xF0);
const QColor kLampOff(Qt::red);
const QColor kLampOn(Qt::white);

constexpr int kClientWidth = 537;
constexpr int kClientHeight = 353;
constexpr int kBoxHeight = 21;
constexpr int kLabelHeight = 13;
constexpr int kSliderMax = 1023;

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

} // namespace

TForm1::TForm1(MainThread& mainThread, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    Form1 = this;
    InitPanelResources();

    // The layout is given in pixels of a 96-dpi screen. Where Qt scales the
    // window itself (its high-DPI scaling) the logical DPI reads 96 and the
    // factor is 1; otherwise the window is scaled here, in proportion.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        scale_ = screen->logicalDotsPerInchY() / 96.0;

    BuildControls();
    SetTabOrder();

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

QString TForm1::FontFace()
{
    // The face the layout was drawn with, where installed. Otherwise DejaVu
    // Sans Condensed: its label texts come within 0 to 4 pixels of the label
    // sizes of the layout, and at 11 pixels its line is 13 high, as the
    // labels are. Then Liberation Sans (narrower) and DejaVu Sans (wider).
    // Looked up once: each try has fontconfig resolve the family's aliases
    // and lists every installed family, and the window asks for its face 23
    // times while it is built.
    static const QString face = [] {
        for (const char* candidate : {"MS Sans Serif", "DejaVu Sans Condensed", "Liberation Sans", "DejaVu Sans"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
        return QFont().defaultFamily();
    }();
    return face;
}

int TForm1::Px(int pixels) const
{
    return qRound(pixels * scale_);
}

QFont TForm1::MakeFont(int characterHeight, bool bold, bool underline) const
{
    QFont font(FontFace());
    // A pixel size is the em height: the character height without internal
    // leading.
    font.setPixelSize(Px(characterHeight));
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

void TForm1::Place(QWidget* widget, int left, int top, int width, int height) const
{
    widget->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

QLabel* TForm1::MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                          int height, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    if (bold) label->setFont(MakeFont(11, true));
    Place(label, left, top, width, height);
    return label;
}

QLineEdit* TForm1::MakeEdit(QWidget* parent, const char* name, int left, int top, int width,
                            const QColor* background, bool readOnly, const QString& text)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFrame(true);
    edit->setReadOnly(readOnly);
    if (background) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, *background);
        edit->setPalette(palette);
    }
    Place(edit, left, top, width, kBoxHeight);
    return edit;
}

void TForm1::BuildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quendrix USB Test - ver 3.0 - By Tavelmoor"));
    setWindowIcon(QIcon(QStringLiteral(":/panel/quendrix_test.png")));
    setFont(MakeFont(11));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kSkyBlue);
    setPalette(palette);
    setAutoFillBackground(true);
    // A fixed place on the screen (the frame's top-left corner) and a fixed
    // client area: the window cannot be resized or maximised.
    move(305, 105);
    setFixedSize(Px(kClientWidth), Px(kClientHeight));

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);
    Panel2->setAutoFillBackground(true);
    Panel2->setFocusPolicy(Qt::NoFocus);
    Place(Panel2, 0, 0, kClientWidth, kClientHeight);
    QWidget* const p = Panel2;

    // Heading and card selector.
    StaticText2 = new QLabel(QStringLiteral("Brevanta"), p);
    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->setFont(MakeFont(13, true, true));
    StaticText2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText2->setFocusPolicy(Qt::NoFocus);
    StaticText2->setGeometry(Px(192), Px(16), QFontMetrics(StaticText2->font()).horizontalAdvance(StaticText2->text()),
                             Px(20));

    Label7 = MakeLabel(p, "Label7", QStringLiteral("Device :"), 464, 16, 49, kLabelHeight, true);
    ComboBox2 = new TComboBox(p);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setMaxVisibleItems(8);
    Place(ComboBox2, 465, 36, 64, kBoxHeight);

    // Analog inputs.
    Label8 = MakeLabel(p, "Label8", QStringLiteral("An-1"), 114, 48, 27, kLabelHeight, true);
    Label9 = MakeLabel(p, "Label9", QStringLiteral("An-2"), 152, 48, 27, kLabelHeight, true);
    Label10 = MakeLabel(p, "Label10", QStringLiteral("An-3"), 192, 48, 27, kLabelHeight, true);
    Label11 = MakeLabel(p, "Label11", QStringLiteral("An-4"), 232, 48, 27, kLabelHeight, true);
    Label35 = MakeLabel(p, "Label35", QStringLiteral("An-5"), 272, 48, 27, kLabelHeight, true);
    Label36 = MakeLabel(p, "Label36", QStringLiteral("An-6"), 312, 48, 27, kLabelHeight, true);
    Label37 = MakeLabel(p, "Label37", QStringLiteral("An-7"), 352, 48, 27, kLabelHeight, true);
    Label38 = MakeLabel(p, "Label38", QStringLiteral("An-8"), 392, 48, 27, kLabelHeight, true);
    Label18 = MakeLabel(p, "Label18", QStringLiteral("Analógicos"), 32, 64, 63, kLabelHeight, true);
    Edit6 = MakeEdit(p, "Edit6", 112, 64, 33, &kCream, true);
    Edit7 = MakeEdit(p, "Edit7", 152, 64, 33, &kCream, true);
    Edit8 = MakeEdit(p, "Edit8", 192, 64, 33, &kCream, true);
    Edit9 = MakeEdit(p, "Edit9", 232, 64, 33, &kCream, true);

    // Digital inputs.
    struct Lamp {
        QLabel** caption;
        const char* captionName;
        const char* text;
        int width;
        TShape** shape;
        const char* shapeName;
    };
    const Lamp lamps[] = {
        {&Label19, "Label19", "IN1", 17, &Shape8, "Shape8"},   {&Label20, "Label20", "IN2", 17, &Shape9, "Shape9"},
        {&Label21, "Label21", "IN3", 17, &Shape10, "Shape10"}, {&Label23, "Label23", "IN4", 17, &Shape11, "Shape11"},
        {&Label24, "Label24", "IN5", 17, &Shape12, "Shape12"}, {&Label25, "Label25", "IN6", 17, &Shape13, "Shape13"},
        {&Label32, "Label32", "IN7", 17, &Shape14, "Shape14"}, {&Label41, "Label41", "IN8", 17, &Shape15, "Shape15"},
        {&Label42, "Label42", "IN9", 17, &Shape16, "Shape16"}, {&Label43, "Label43", "IN10", 23, &Shape17, "Shape17"},
    };
    int left = 112;
    for (const Lamp& lamp : lamps) {
        *lamp.caption = MakeLabel(p, lamp.captionName, QString::fromLatin1(lamp.text), left, 104, lamp.width,
                                  kLabelHeight, false);
        auto* shape = new TShape(p);
        shape->setObjectName(QString::fromLatin1(lamp.shapeName));
        shape->setBrushColor(kLampOff);
        Place(shape, left, 120, 17, 17);
        *lamp.shape = shape;
        left += 24;
    }
    Label44 = MakeLabel(p, "Label44", QStringLiteral("Digital IN"), 32, 120, 54, kLabelHeight, true);
    Edit29 = MakeEdit(p, "Edit29", 368, 112, 49, nullptr, false);

    // Digital outputs.
    QLabel** outputCaptions[] = {&Label45, &Label46, &Label47, &Label48, &Label49, &Label50, &Label51, &Label52};
    QCheckBox** checkBoxes[] = {&CheckBox1, &CheckBox2, &CheckBox3, &CheckBox4,
                                &CheckBox5, &CheckBox6, &CheckBox7, &CheckBox8};
    for (int n = 0; n < 8; ++n) {
        const int x = 112 + 24 * n;
        const QByteArray captionName = "Label" + QByteArray::number(45 + n);
        *outputCaptions[n] = MakeLabel(p, captionName.constData(), QStringLiteral("O%1").arg(n + 1), x, 152, 14,
                                       kLabelHeight, false);
        auto* box = new QCheckBox(p);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(n + 1));
        Place(box, x, 168, 17, 17);
        *checkBoxes[n] = box;
    }
    Label53 = MakeLabel(p, "Label53", QStringLiteral("Digital OUT"), 32, 168, 67, kLabelHeight, true);

    // SEND.
    Button10 = new QPushButton(QStringLiteral("SEND"), p);
    Button10->setObjectName(QStringLiteral("Button10"));
    Button10->setFont(MakeFont(15));
    // Enter presses the focused button as well as Space.
    Button10->setAutoDefault(true);
    Place(Button10, 472, 88, 49, 37);

    // Ser channels.
    Label12 = MakeLabel(p, "Label12", QStringLiteral("Ser-1"), 40, 216, 31, kLabelHeight, true);
    Label13 = MakeLabel(p, "Label13", QStringLiteral("Ser-2"), 96, 216, 31, kLabelHeight, true);
    Label14 = MakeLabel(p, "Label14", QStringLiteral("Ser-3"), 152, 216, 31, kLabelHeight, true);
    Label15 = MakeLabel(p, "Label15", QStringLiteral("Ser-4"), 208, 216, 31, kLabelHeight, true);
    Edit10 = MakeEdit(p, "Edit10", 40, 232, 33, &kCream, false);
    Edit11 = MakeEdit(p, "Edit11", 96, 232, 33, &kCream, false);
    Edit12 = MakeEdit(p, "Edit12", 152, 232, 33, &kCream, false);
    Edit13 = MakeEdit(p, "Edit13", 208, 232, 33, &kCream, false);
    TRadioButton** radios[] = {&RadioButton1, &RadioButton2, &RadioButton3, &RadioButton4};
    for (int k = 0; k < 4; ++k) {
        auto* radio = new TRadioButton(p);
        radio->setObjectName(QStringLiteral("RadioButton%1").arg(k + 1));
        Place(radio, 48 + 56 * k, 256, 17, 17);
        *radios[k] = radio;
    }

    TrackBar1 = new TTrackBar(p);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(0, kSliderMax);
    TrackBar1->setValue(0);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(32); // Qt adds the tick at the maximum, 1023
    Place(TrackBar1, 32, 280, 217, 33);

    // Motor bytes: captions on the panel.
    Label16 = MakeLabel(p, "Label16", QStringLiteral("Motor1"), 296, 216, 40, kLabelHeight, true);
    Label17 = MakeLabel(p, "Label17", QStringLiteral("Motor2"), 344, 216, 40, kLabelHeight, true);
    Label39 = MakeLabel(p, "Label39", QStringLiteral("Motor3"), 392, 216, 40, kLabelHeight, true);
    Label40 = MakeLabel(p, "Label40", QStringLiteral("Motor4"), 440, 216, 40, kLabelHeight, true);

    // The window's own boxes, created after the panel so they lie above it.
    Edit26 = MakeEdit(this, "Edit26", 272, 64, 33, &kCream, true);
    Edit25 = MakeEdit(this, "Edit25", 312, 64, 33, &kCream, true);
    Edit24 = MakeEdit(this, "Edit24", 352, 64, 33, &kCream, true);
    Edit23 = MakeEdit(this, "Edit23", 392, 64, 33, &kCream, true);
    Edit14 = MakeEdit(this, "Edit14", 296, 232, 33, &kCream, false, QStringLiteral("0"));
    Edit15 = MakeEdit(this, "Edit15", 344, 232, 33, &kCream, false, QStringLiteral("0"));
    Edit27 = MakeEdit(this, "Edit27", 392, 232, 33, &kCream, false, QStringLiteral("0"));
    Edit28 = MakeEdit(this, "Edit28", 440, 232, 33, &kCream, false, QStringLiteral("0"));

    // Events and their handlers.
    connect(ComboBox2, &TComboBox::Change, this, [this] { ComboBox2Change(ComboBox2); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(Button10); });
    connect(TrackBar1, &TTrackBar::Change, this, [this] { TrackBar1Change(TrackBar1); });
    connect(RadioButton1, &TRadioButton::Click, this, [this] { RadioButton1Click(RadioButton1); });
    connect(RadioButton2, &TRadioButton::Click, this, [this] { RadioButton2Click(RadioButton2); });
    connect(RadioButton3, &TRadioButton::Click, this, [this] { RadioButton3Click(RadioButton3); });
    connect(RadioButton4, &TRadioButton::Click, this, [this] { RadioButton4Click(RadioButton4); });
}

void TForm1::SetTabOrder()
{
    // The window's children follow the panel's: the panel's order, then the
    // window's own boxes; Tab from the last wraps to the first.
    QWidget* const order[] = {
        Edit7,        Edit8,        Edit9,        Edit10,       Edit11,    Edit12,    Edit13,   ComboBox2,
        RadioButton1, RadioButton2, RadioButton3, RadioButton4, TrackBar1, Button10,  Edit29,   Edit6,
        CheckBox1,    CheckBox2,    CheckBox3,    CheckBox4,    CheckBox5, CheckBox6, CheckBox7, CheckBox8,
        Edit23,       Edit24,       Edit25,       Edit26,       Edit14,    Edit15,    Edit27,   Edit28,
    };
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    // The first control of the order has the focus when the window first
    // becomes active.
    Edit7->setFocus();
}

bool TForm1::event(QEvent* e)
{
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
    for (int m = 0; m < 4; ++m) card.OutputImage[kFirstMotorByte + m] = MotorByte(motors[m]);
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
    card.OutputImage[kDigitalOutputByte] = digital;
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
