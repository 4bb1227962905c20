// The panel program: creates the main window, then the hidden window that
// sets up the device controller, runs the event loop until the main window is
// closed, and ends without sending anything to the cards.

#include <QApplication>
#include <memory>

#include "app/main_window_close.h"
#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"
#include "hid/system_hid_bus.h"
#include "panel/uquendrix_test.h"

int main(int argc, char* argv[])
{
    // The program takes no command-line options, and Qt must not act on its
    // own (-reverse, -style, -stylesheet, -platform, ...): it is given the
    // program name only. Qt's environment variables still apply.
    char programName[] = "quendrix_test";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int qtArgc = 1;
    QApplication application(qtArgc, qtArgv);
    QtMainThread mainThread;
    SystemHidBus bus;

    int status = 0;
    {
        auto form1 = std::make_unique<TForm1>(mainThread);
        auto form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
        // Nothing queued before the close runs after it, and nothing is sent.
        EndAtMainWindowClose(*form1, mainThread);
        form1->show();
        status = application.exec();

        // Form2 first, then Form1 with its controls; its timer stops before
        // they are destroyed.
        form2.reset();
        form1.reset();
    }
    // The read threads stop without handing over another report; the cards
    // keep the outputs last sent to them.
    ShutdownCardLink();
    return status;
}
