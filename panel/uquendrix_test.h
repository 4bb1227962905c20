#pragma once

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <memory>

#include "cardlink/card_panel.h"
#include "panel/controls.h"
#include "panel/form_scale.h"
#include "panel/ui_uquendrix_test.h"

struct c_ser;
class MainThread;
class TickTimer;

// The main window: the card selector, the live display of the current card's
// inputs and the controls that set and send its outputs. Its controls are
// those of the form uquendrix_test.ui, members named as there (Panel2,
// Label7, Edit10, ...).
class TForm1 : public QWidget, public CardPanel, public Ui_TForm1 {
    Q_OBJECT

public:
    // Builds the controls from the form, creates and starts ThreadedTimer1,
    // then runs FormCreate. The window is not shown.
    explicit TForm1(MainThread& mainThread, QWidget* parent = nullptr);
    // The same, with its fonts in the given face.
    TForm1(MainThread& mainThread, const QString& face, QWidget* parent = nullptr);
    // Stops ThreadedTimer1 before any control is destroyed.
    ~TForm1() override;

    // Start-up.
    void FormCreate(QObject* Sender);
    void FormActivate(QObject* Sender);

    // CardPanel.
    bool FirstActivationPending() const override;
    void AddCard(c_ser* card) override;
    void RemoveCard(c_ser* card) override;

    // Card selection and live display.
    void ShowCard(c_ser* card);
    void ClearDisplay();
    void ThreadedTimer1Timer(QObject* Sender);
    void ComboBox2Change(QObject* Sender);

    // Output controls.
    void Button10Click(QObject* Sender);
    void TrackBar1Change(QObject* Sender);
    void SendTrackBarValue();
    void RadioButton1Click(QObject* Sender);
    void RadioButton2Click(QObject* Sender);
    void RadioButton3Click(QObject* Sender);
    void RadioButton4Click(QObject* Sender);

    // The faces the window's fonts are taken from, in order of preference,
    // and the first of them installed (Qt's default face if none is).
    static QStringList FontFaces();
    static QString FontFace();

    // Pixels per 96-dpi pixel on the screen the window was built for.
    double Scale() const { return scale_.factor(); }

    // The 50 ms timer; its ticks run ThreadedTimer1Timer on the main thread.
    std::unique_ptr<TickTimer> ThreadedTimer1;

protected:
    bool event(QEvent* e) override;

private:
    // The outer top-left corner of the window's frame on the screen.
    static constexpr QPoint kFrameTopLeft{305, 105};
    bool framePlaced_ = false;

    void ConnectHandlers();
    // An-1 .. An-8.
    std::array<QLineEdit*, 8> AnalogBoxes() const;

    QLineEdit* SerBox(int channel) const;
    TRadioButton* SerRadio(int channel) const;
    void RadioButtonClick(int channel);
    void TakeMotorBytes(c_ser& card) const;

    FormScale scale_; // the form's face and its scale on this screen
};

// The one main window.
extern TForm1* Form1;
// The card the panel shows and drives, or none; never owned.
extern c_ser* CurrentCard;
// Set until the main window has been active for the first time.
extern bool FirstActivation;
