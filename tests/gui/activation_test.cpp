// The program's start-up on a real X server with no window manager, where
// nothing but the program's own request activates a new window, and nobody
// clicks: the main window must still become active, and its first
// activation take up the card attached before the start.
#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "app/show_main_window.h"
#include "tests/gui/gui_support.h"

namespace {

// A window manager that follows the ICCCM owns the selection WM_S<screen>.
bool WindowManagerRuns(xcb_connection_t* connection, int screen)
{
    const std::string name = "WM_S" + std::to_string(screen);
    const auto atomCookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atom) return true; // cannot tell: do not claim there is none
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = !owner || owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
}

TEST(Activation, WithoutAWindowManagerTheWindowBecomesActiveAndTheFirstScanRuns)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "needs an X server (tests/gui/on-own-display)";
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    ASSERT_FALSE(WindowManagerRuns(x11->connection(), 0)) << "a window manager runs on " << qgetenv("DISPLAY").constData();

    Rig rig;
    auto card = rig.Plug(3);
    rig.Build();
    ASSERT_TRUE(FirstActivation);
    EXPECT_TRUE(rig.Entries().isEmpty());

    ShowMainWindow(rig.form());
    // Generous: the X server and the test share a busy machine. Without the
    // request the window stays inactive for good.
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &rig.form(); }, 20000))
        << "the main window never became active";
    EXPECT_TRUE(WaitFor([&] { return card->outputReportCount() == 1; }, 5000)) << "no reset report";
    EXPECT_FALSE(FirstActivation);
    EXPECT_EQ(rig.Entries(), QStringList{"3"});
    EXPECT_EQ(CurrentCard, CardList.empty() ? nullptr : CardList.front());
}

} // namespace
