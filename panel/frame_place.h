#pragma once

#include <QPoint>

class QWidget;

// Puts the outer top-left corner of a shown top-level window's visible frame
// at a place on the screen (in the window's own coordinates, as move() takes
// them), and tells whether it stands there now.
//
// Qt's move() before the window exists asks for the frame's place. On
// Windows, Qt then takes the window's invisible resize border, which the
// desktop window manager of Windows 10 and 11 adds outside the visible frame,
// off that place, assuming the system has one; where it has none (Windows
// without desktop composition, wine) the visible frame lands that much to
// the left. This measures where the visible frame really is (the manager's
// extended frame bounds, or the window's rectangle where the manager gives
// none) and moves the window by the difference. Elsewhere the window manager
// places the frame itself, and this only reports.
//
// Called on the main thread, once the window is visible. Returns true when
// the frame stands at the place (after the move, where one was needed), and
// where there is nothing to measure (other platforms, Qt's offscreen one).
bool PlaceVisibleFrame(QWidget& window, QPoint frameTopLeft);
