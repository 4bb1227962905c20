// Draws the program's icon, quendrix_test.png: 32 x 32 pixels in 16 colours
// (15 of the classic 16-colour palette and transparency). Run once by hand
// when the picture changes:  panel_make_icon panel/quendrix_test.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QRgb black = qRgb(0, 0, 0), darkGreen = qRgb(0, 128, 0), green = qRgb(0, 255, 0),
               olive = qRgb(128, 128, 0), yellow = qRgb(255, 255, 0), grey = qRgb(128, 128, 128),
               silver = qRgb(192, 192, 192), white = qRgb(255, 255, 255), red = qRgb(255, 0, 0),
               navy = qRgb(0, 0, 128), blue = qRgb(0, 0, 255), teal = qRgb(0, 128, 128),
               aqua = qRgb(0, 255, 255), maroon = qRgb(128, 0, 0), purple = qRgb(128, 0, 128);
    const QList<QRgb> palette = {qRgba(0, 0, 0, 0), black, darkGreen, green, olive, yellow, grey, silver,
                                 white, red, navy, blue, teal, aqua, maroon, purple};

    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);

    // The card: a green board with a black outline.
    p.setPen(QColor(black));
    p.setBrush(QColor(darkGreen));
    p.drawRect(1, 6, 24, 20);
    // Its USB plug on the right edge.
    p.setBrush(QColor(silver));
    p.drawRect(25, 11, 6, 10);
    p.fillRect(27, 13, 3, 2, QColor(grey));
    p.fillRect(27, 17, 3, 2, QColor(grey));
    // Gold contacts along the bottom edge.
    for (int x = 3; x < 24; x += 3) p.fillRect(x, 23, 2, 3, QColor(yellow));
    // A chip in the middle.
    p.setBrush(QColor(black));
    p.drawRect(8, 10, 10, 8);
    for (int x = 9; x < 18; x += 2) {
        p.fillRect(x, 8, 1, 2, QColor(silver));
        p.fillRect(x, 19, 1, 2, QColor(silver));
    }
    // Two lamps: one lit, one unlit.
    p.setPen(QColor(black));
    p.setBrush(QColor(white));
    p.drawEllipse(3, 8, 3, 3);
    p.setBrush(QColor(red));
    p.drawEllipse(3, 14, 3, 3);
    p.end();

    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, palette,
                                                 Qt::ThresholdDither | Qt::AvoidDither);
    if (!indexed.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
