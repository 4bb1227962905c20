#include "panel/frame_place.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dwmapi.h>

namespace {

// The visible frame: the desktop window manager's extended frame bounds,
// which leave out the invisible resize border; the window's rectangle where
// the manager gives none (no composition: the whole rectangle is visible).
RECT VisibleFrame(HWND hwnd)
{
    RECT rect{};
    if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof rect)) &&
        rect.right > rect.left)
        return rect;
    GetWindowRect(hwnd, &rect);
    return rect;
}

} // namespace

bool PlaceVisibleFrame(QWidget& window, QPoint frameTopLeft)
{
    // Only the windows platform has a native window to measure (not the
    // offscreen one that the tests use).
    if (QGuiApplication::platformName() != QLatin1String("windows")) return true;
    if (!window.isWindow() || !window.testAttribute(Qt::WA_WState_Created)) return false;
    const auto hwnd = reinterpret_cast<HWND>(window.winId());
    // The place in the system's pixels, as Qt maps a window's position.
    const double ratio = window.devicePixelRatioF();
    const POINT wanted{LONG(frameTopLeft.x() * ratio + 0.5), LONG(frameTopLeft.y() * ratio + 0.5)};
    const RECT visible = VisibleFrame(hwnd);
    const LONG dx = wanted.x - visible.left, dy = wanted.y - visible.top;
    if (dx == 0 && dy == 0) return true;
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    SetWindowPos(hwnd, nullptr, outer.left + dx, outer.top + dy, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    const RECT after = VisibleFrame(hwnd);
    return after.left == wanted.x && after.top == wanted.y;
}

#else

bool PlaceVisibleFrame(QWidget&, QPoint)
{
    // The window manager draws and places the frame: Qt's move() already
    // asked it for this place.
    return true;
}

#endif
