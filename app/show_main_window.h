#pragma once

class QWidget;

// Shows the program's main window and asks the window system to make it the
// active window.
//
// The first scan for cards waits for the main window's first activation.
// Most window managers activate a new top-level window by themselves, but a
// display without a window manager (a kiosk, a bare X server, a VNC session)
// or with one that does not activate new windows would leave the window
// inactive until the operator clicked it: no card listed, no reset report
// sent. So the program asks for the activation itself; the scan still runs
// from the activation, whenever the window system grants it.
//
// Called once, on the main thread, before the event loop starts.
void ShowMainWindow(QWidget& mainWindow);
