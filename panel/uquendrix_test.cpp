#include "panel/uquendrix_test.h"

#include <QEvent>
#include <chrono>
#include <optional>

#include "card/output_image.h"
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

} // namespace

TForm1::TForm1(MainThread& mainThread, QWidget* parent) : TForm1(mainThread, FontFace(), parent) {}

TForm1::TForm1(MainThread& mainThread, const QString& face, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      scale_(face)
{
    Form1 = this;
    InitPanelResources();

    // The form: controls, places, captions, colours, fonts' styles and
    // heights, focus order. Then what it cannot say: the face, the scaling
    // and the labels' sizes, and the handlers.
    setupUi(this);
    // Every font takes the face and its height on this screen; the window's
    // own took them as soon as the form gave its height (see event()),
    // before the controls were made.
    for (QWidget* widget : findChildren<QWidget*>()) scale_.ApplyFont(widget);
    scale_.PlaceControls({this, Panel2}, StaticText2);
    // A fixed place on the screen (the frame's top-left corner) and a fixed
    // client area, the form's: the window cannot be resized or maximised.
    move(kFrameTopLeft);
    setFixedSize(scale_.Px(width()), scale_.Px(height()));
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
    return FormScale::Faces();
}

QString TForm1::FontFace()
{
    return FormScale::InstalledFace();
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
        scale_.ApplyFont(this);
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

    const auto analog = AnalogBoxes();
    for (size_t i = 0; i < analog.size(); ++i) analog[i]->setText(QString::number(card->Inputs[i]));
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
    // An-1 to An-4 and the Ser boxes; An-5 to An-8 keep their last values.
    const auto analog = AnalogBoxes();
    for (size_t i = 0; i < 4; ++i) analog[i]->clear();
    for (int k = 1; k <= card::kSerChannels; ++k) SerBox(k)->clear();
    ComboBox2->setCurrentIndex(-1);
}

void TForm1::ThreadedTimer1Timer(QObject*)
{
    if (!CurrentCard) return;
    const c_ser& card = *CurrentCard;
    const auto analog = AnalogBoxes();
    for (size_t i = 0; i < analog.size(); ++i) analog[i]->setText(QString::number(card.Inputs[i]));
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

std::array<QLineEdit*, 8> TForm1::AnalogBoxes() const
{
    return {Edit6, Edit7, Edit8, Edit9, Edit26, Edit25, Edit24, Edit23};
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
