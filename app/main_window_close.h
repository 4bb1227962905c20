#pragma once

class QWidget;
class QtMainThread;

// Makes the close of the program's main window the end of all its work, at
// that moment. Qt ends the event loop through a queued quit, so without this a
// tick, an input report or a device notice queued just before the close would
// still run, and a card found then would be sent its reset report.
//
// When the main window closes: the main thread runs nothing more that was
// posted to it, before or after, and reads no more device notices; the card
// link's read threads are stopped without running another report (and no
// device change is handled); the event loop is told to quit. Nothing is sent
// to any card. The main window has no close handler that could refuse the
// close, so every close event counts.
//
// Called once, on the main thread, after the device controller exists. The
// watch ends with the window.
void EndAtMainWindowClose(QWidget& mainWindow, QtMainThread& mainThread);
