// The panel with virtual cards, for trying it without a card: cards 3 and 7
// are plugged in at start, and a second window plugs and unplugs more and
// shows what each was last sent. Started and ended like the panel program.

#include <QApplication>

#include "app/qt_main_thread.h"
#include "demo/demo.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QtMainThread mainThread;

    int status = 0;
    {
        // The virtual cards, then Form1, then Form2, then the control window.
        Demo demo(mainThread);
        demo.Show();
        status = application.exec();
        // Leaving the block: the control window closes and the cards stop,
        // Form2 goes, then Form1, then the card link shuts down.
    }
    return status;
}
