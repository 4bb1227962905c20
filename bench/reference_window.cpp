// The yardstick for the panel's start-up: the smallest Qt window with one
// label and one edit box, built and shown the way the panel program shows its
// window. With the argument "empty", a window with no controls at all.
//
//   bench_reference_window [empty]

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstring>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const bool empty = argc > 1 && std::strcmp(argv[1], "empty") == 0;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Reference"));
    window.resize(537, 353);
    if (!empty) {
        auto* label = new QLabel(QStringLiteral("Device :"), &window);
        label->setGeometry(10, 10, 60, 13);
        auto* box = new QLineEdit(&window);
        box->setGeometry(80, 8, 60, 21);
    }
    window.show();
    return application.exec();
}
