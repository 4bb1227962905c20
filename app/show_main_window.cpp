#include "app/show_main_window.h"

#include <QWidget>

void ShowMainWindow(QWidget& mainWindow)
{
    mainWindow.show();
    // Where the window is not mapped yet, Qt keeps the request and makes it
    // once the window is on the screen.
    mainWindow.activateWindow();
}
