#include "panel/form_scale.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QtMath>

namespace {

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

QStringList FormScale::Faces()
{
    // The face the layout was drawn with, where installed. Otherwise DejaVu
    // Sans Condensed: its label texts come within 0 to 4 pixels of the label
    // sizes of the layout, and at 11 pixels its line is 13 high, as the
    // labels are. Then Liberation Sans (narrower) and DejaVu Sans (wider).
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
            QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
}

QString FormScale::InstalledFace()
{
    for (const QString& face : Faces())
        if (QFontDatabase::hasFamily(face)) return face;
    return QFont().defaultFamily();
}

FormScale::FormScale(QString face) : face_(std::move(face))
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        factor_ = screen->logicalDotsPerInchY() / 96.0;
}

int FormScale::Px(int pixels) const
{
    return qRound(pixels * factor_);
}

void FormScale::Place(QWidget* widget, const QRect& place) const
{
    widget->setGeometry(Px(place.left()), Px(place.top()), Px(place.width()), Px(place.height()));
}

int FormScale::CharacterHeight(const QWidget* widget)
{
    // The form gives a font's character height where it sets one; the other
    // controls take their parent's.
    for (; widget; widget = widget->parentWidget()) {
        const QVariant height = widget->property("characterHeight");
        if (height.isValid()) return height.toInt();
    }
    return 0;
}

void FormScale::ApplyFont(QWidget* widget) const
{
    // A pixel size is the em height: the character height without internal
    // leading.
    const QVariant height = widget->property("characterHeight");
    if (!height.isValid()) return;
    QFont font = widget->font();
    font.setFamily(face_);
    font.setPixelSize(Px(height.toInt()));
    widget->setFont(font);
}

void FormScale::PlaceControls(std::initializer_list<QWidget*> containers, QLabel* heading) const
{
    for (QWidget* parent : containers) {
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget->isWindow()) continue;
            const QRect place = widget->geometry();
            if (widget == heading) {
                heading->setGeometry(Px(place.left()), Px(place.top()),
                                     QFontMetrics(heading->font()).horizontalAdvance(heading->text()),
                                     Px(place.height()));
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                SizeToText(label, place);
            } else {
                Place(widget, place);
            }
        }
    }
}

void FormScale::SizeToText(QLabel* label, const QRect& place) const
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
    if (factor_ != 1.0) width = WidthForText(label->font(), label->text(), width);
    label->setGeometry(Px(place.left()), Px(place.top()), width, Px(qMax(place.height(), metrics.height())));
}

int FormScale::WidthForText(const QFont& font, const QString& text, int atLeast)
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
