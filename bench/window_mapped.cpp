// Times a program from its start until its first top-level window is mapped
// on the X server, then ends it. Used to compare the panel's start-up with a
// minimal Qt window's on the same server.
//
//   bench_window_mapped [--drawn] [--term] PROGRAM [ARG ...]
//
// Connects to $DISPLAY and watches the root window's children before it
// starts the program, so no map can be missed. Prints the milliseconds from
// just before the program was started to the map notice on stdout, kills the
// program (SIGKILL: its shutdown is not part of start-up) and reaps it.
//
// With --drawn it prints a second figure: the milliseconds until the window's
// contents first differ from what it showed when it was mapped (the program
// has drawn it), read as three rows of pixels (at a quarter, half and three
// quarters of its height) every millisecond.
//
// With --term the program is sent SIGTERM instead, so that a tool it runs
// under (valgrind, to count instructions up to the map) can write its
// results.
//
// Exit status: 0 when a window was mapped (and drawn), 1 when none came
// within 30 s or the program ended first, 2 on unusable arguments or no X
// server.

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Three rows of the window's pixels, or empty when they cannot be read.
std::vector<uint8_t> Rows(xcb_connection_t* connection, xcb_window_t window, uint16_t width, uint16_t height)
{
    std::vector<uint8_t> pixels;
    for (int quarter = 1; quarter <= 3; ++quarter) {
        const auto y = static_cast<int16_t>(height * quarter / 4);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, y, width, 1, ~0u), nullptr);
        if (!reply) return {};
        const uint8_t* data = xcb_get_image_data(reply);
        pixels.insert(pixels.end(), data, data + xcb_get_image_data_length(reply));
        std::free(reply);
    }
    return pixels;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char* argv[])
{
    bool drawn = false;
    bool term = false;
    for (; argc > 1 && argv[1][0] == '-'; --argc, ++argv) {
        if (std::strcmp(argv[1], "--drawn") == 0) drawn = true;
        else if (std::strcmp(argv[1], "--term") == 0) term = true;
        else break;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: bench_window_mapped [--drawn] [--term] PROGRAM [ARG ...]\n");
        return 2;
    }
    // A loaded server now and then refuses a connection; try a few times
    // (before the clock starts).
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    for (int attempt = 1; attempt < 5 && xcb_connection_has_error(connection); ++attempt) {
        xcb_disconnect(connection);
        usleep(100000);
        connection = xcb_connect(nullptr, nullptr);
    }
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bench_window_mapped: cannot connect to the X server (DISPLAY)\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::fprintf(stderr, "bench_window_mapped: cannot watch the root window (error %d)\n", error->error_code);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (const int e = posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ); e != 0) {
        std::fprintf(stderr, "bench_window_mapped: cannot start %s (errno %d)\n", argv[1], e);
        return 2;
    }

    int status = 1;
    const int fd = xcb_get_file_descriptor(connection);
    for (;;) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection)) break;
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > std::chrono::seconds(30)) {
                std::fprintf(stderr, "bench_window_mapped: no window within 30 s\n");
                break;
            }
            if (waitpid(child, nullptr, WNOHANG) == child) {
                std::fprintf(stderr, "bench_window_mapped: %s ended without mapping a window\n", argv[1]);
                return 1;
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                            !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
        const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
        std::free(event);
        if (!mapped) continue;
        std::printf("%.3f\n", MillisecondsSince(start));
        status = 0;
        if (drawn) {
            status = 1;
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
            if (!geometry) break;
            const auto before = Rows(connection, window, geometry->width, geometry->height);
            while (!before.empty() && MillisecondsSince(start) < 30000) {
                const auto now = Rows(connection, window, geometry->width, geometry->height);
                if (now.empty()) break;
                if (now != before) {
                    std::printf("%.3f\n", MillisecondsSince(start));
                    status = 0;
                    break;
                }
                usleep(1000);
            }
            std::free(geometry);
            if (status != 0) std::fprintf(stderr, "bench_window_mapped: the window was not drawn\n");
        }
        break;
    }
    kill(child, term ? SIGTERM : SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    xcb_disconnect(connection);
    return status;
}
