#pragma once

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "cardlink/card_panel.h"
#include "panel/controls.h"

struct c_ser;
class MainThread;
class TickTimer;

// The main window: the card selector, the live display of the current card's
// inputs and the controls that set and send its outputs.
class TForm1 : public QWidget, public CardPanel {
    Q_OBJECT

public:
    // Builds the controls, creates and starts ThreadedTimer1, then runs
    // FormCreate. The window is not shown.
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
    double Scale() const { return scale_; }

    // Controls, in the order they were laid out.
    QFrame* Panel2;
    QLabel* StaticText2;
    QLabel* Label7;
    TComboBox* ComboBox2;
    QLabel *Label8, *Label9, *Label10, *Label11, *Label35, *Label36, *Label37, *Label38, *Label18;
    QLineEdit *Edit6, *Edit7, *Edit8, *Edit9, *Edit26, *Edit25, *Edit24, *Edit23;
    QLabel *Label19, *Label20, *Label21, *Label23, *Label24, *Label25, *Label32, *Label41, *Label42, *Label43;
    TShape *Shape8, *Shape9, *Shape10, *Shape11, *Shape12, *Shape13, *Shape14, *Shape15, *Shape16, *Shape17;
    QLabel* Label44;
    QLineEdit* Edit29;
    QLabel *Label45, *Label46, *Label47, *Label48, *Label49, *Label50, *Label51, *Label52, *Label53;
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7, *CheckBox8;
    QPushButton* Button10;
    QLabel *Label12, *Label13, *Label14, *Label15;
    QLineEdit *Edit10, *Edit11, *Edit12, *Edit13;
    TRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton4;
    TTrackBar* TrackBar1;
    QLabel *Label16, *Label17, *Label39, *Label40;
    QLineEdit *Edit14, *Edit15, *Edit27, *Edit28;

    // The 50 ms timer; its ticks run ThreadedTimer1Timer on the main thread.
    std::unique_ptr<TickTimer> ThreadedTimer1;

protected:
    bool event(QEvent* e) override;

private:
    void BuildControls();
    void SetTabOrder();
    int Px(int pixels) const; // 96-dpi pixels to this screen's
    QFont MakeFont(int characterHeight, bool bold = false, bool underline = false) const;
    QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                      int height, bool bold);
    QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, const QColor* background,
                        bool readOnly, const QString& text = {});
    void Place(QWidget* widget, int left, int top, int width, int height) const;
    void SizeToText(QLabel* label, int left, int top, int width, int height, int characterHeight) const;

    QLineEdit* SerBox(int channel) const;
    TRadioButton* SerRadio(int channel) const;
    void RadioButtonClick(int channel);
    void TakeMotorBytes(c_ser& card) const;

    QString face_;
    double scale_ = 1.0;
};

// The one main window.
extern TForm1* Form1;
// The card the panel shows and drives, or none; never owned.
extern c_ser* CurrentCard;
// Set until the main window has been active for the first time.
extern bool FirstActivation;
