#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <initializer_list>

class QLabel;
class QWidget;

// The form is drawn in pixels of a 96-dpi screen and in one face. This puts
// it on the screen at hand: it picks the face, scales places, sizes and
// fonts where Qt does not scale the window itself, and sizes each label to
// its caption as drawn in that face. Main thread only, like every widget.
class FormScale {
public:
    // The faces the window's fonts are taken from, in order of preference,
    // and the first of them installed (Qt's default face if none is).
    static QStringList Faces();
    static QString InstalledFace();

    // Reads the primary screen's logical dpi: where Qt scales the window
    // itself (its high-DPI scaling) it reads 96 and the factor is 1.
    explicit FormScale(QString face);

    const QString& face() const { return face_; }
    // Pixels per 96-dpi pixel.
    double factor() const { return factor_; }
    // 96-dpi pixels to this screen's, rounded.
    int Px(int pixels) const;

    // A widget whose form gives a character height ("characterHeight", in
    // 96-dpi pixels) takes the face and that height on this screen as its
    // font's pixel size; its style (bold, underlined) stays the form's.
    // Others are left alone.
    void ApplyFont(QWidget* widget) const;

    // The children of each container, placed and sized from the form's
    // 96-dpi geometry: labels sized to their captions, the heading exactly
    // as wide as its text, every other control scaled.
    void PlaceControls(std::initializer_list<QWidget*> containers, QLabel* heading) const;

    // The width that holds a text in a font, at least atLeast: its advance,
    // or the drawn ink where the last glyph reaches past it (a bold "T").
    static int WidthForText(const QFont& font, const QString& text, int atLeast);

private:
    void Place(QWidget* widget, const QRect& place) const;
    void SizeToText(QLabel* label, const QRect& place) const;
    static int CharacterHeight(const QWidget* widget);

    QString face_;
    double factor_ = 1.0;
};
