#include "platform/x_session.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "platform/linux/x_connection.h"

namespace vt::platform {
namespace {

std::mutex g_lost_lock;                      // guards everything below
std::set<const Display*> g_lost;             // connections that broke and are not closed yet
std::function<void(DisplayLoss)> g_handler;  // what a break asks for
const Display* g_toolkit = nullptr;          // the toolkit's connection
bool g_reported[2] = {false, false};         // a break of each kind has been reported
std::atomic<bool> g_any_lost{false};

// Xlib calls this on the thread that met the break, without its display lock held.
int on_io_error(Display* display) {
    std::function<void(DisplayLoss)> handler;
    DisplayLoss kind = DisplayLoss::Ours;
    {
        std::lock_guard guard(g_lost_lock);
        g_lost.insert(display);
        kind = display == g_toolkit ? DisplayLoss::Toolkit : DisplayLoss::Ours;
        if (!std::exchange(g_reported[int(kind)], true)) handler = g_handler;
    }
    if (!g_any_lost.exchange(true))
        std::fputs("Vellumtide lost its connection to the display.\n", stderr);
    if (handler) handler(kind);
    return 0;
}

// Called after on_io_error; returning instead of exit() leaves the connection broken but the
// process whole.
void stay(Display*, void*) {}

}  // namespace

void survive_connection_loss(Display* display, DisplayLoss kind) {
    // Process-wide, and taken back from the toolkit, which ends the process with _exit().
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(display, stay, nullptr);
    if (kind == DisplayLoss::Toolkit) {
        std::lock_guard guard(g_lost_lock);
        g_toolkit = display;
    }
}

bool connection_lost(Display* display) {
    std::lock_guard guard(g_lost_lock);
    return g_lost.contains(display);
}

void close_connection(Display* display) {
    XCloseDisplay(display);
    std::lock_guard guard(g_lost_lock);
    g_lost.erase(display);
}

void on_display_lost(std::function<void(DisplayLoss)> handler) {
    std::lock_guard guard(g_lost_lock);
    g_handler = std::move(handler);
}

bool display_lost() {
    return g_any_lost.load();
}

XSessionFacts x_session_facts() {
    // Xlib's own locks, taken before this process's first connection of ours: the screen and
    // input code open connections on other threads. libX11 1.8 already does this when it loads;
    // asking again is harmless.
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });

    XSessionFacts facts;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return facts;
    survive_connection_loss(display);
    facts.display = true;
    int opcode = 0, event = 0, error = 0;
    facts.xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error) == True;
    close_connection(display);
    return facts;
}

}  // namespace vt::platform
