// Where the window's visible frame stands on Windows, on the system's own
// window platform: its outer top-left corner at (305, 105) once the window is
// shown and active, whatever width the system gives the invisible border
// around it.
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <windows.h>
#include <dwmapi.h>

#include "app/qt_main_thread.h"
#include "panel/uquendrix_test.h"

namespace {

// The corner a user sees: the desktop window manager's extended frame
// bounds, or the window's rectangle where the manager gives none.
POINT VisibleTopLeft(HWND hwnd)
{
    RECT rect{};
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof rect)) ||
        rect.right <= rect.left)
        GetWindowRect(hwnd, &rect);
    return {rect.left, rect.top};
}

TEST(FramePlace, VisibleFrameStandsAtItsPlaceOnceActive)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("windows"));
    QtMainThread mainThread;
    TForm1 form(mainThread);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QCoreApplication::processEvents();

    const double ratio = form.devicePixelRatioF();
    const POINT corner = VisibleTopLeft(reinterpret_cast<HWND>(form.winId()));
    EXPECT_EQ(corner.x, qRound(305 * ratio));
    EXPECT_EQ(corner.y, qRound(105 * ratio));

    // The client area keeps its size: only the window moved.
    EXPECT_EQ(form.size(), QSize(537, 353) * form.Scale());
}

} // namespace
