#pragma once
// The UI thread's event loop. Everything that touches windows or web views runs on it.

#include <chrono>
#include <functional>
#include <memory>

#include "core/result.h"

namespace vt::platform {

// Initialises the toolkit and installs core::post_to_ui for this loop. Fails, saying why, when
// no display can be opened.
core::Result<void> ui_init(int* argc, char*** argv);
void ui_run();
void ui_quit();
// After the loop has ended: takes in what the display server has sent but the loop has not yet
// handled (a window moved just before a sign-out), so the windows' last state is known.
void ui_settle();
// Runs `task` on the UI thread once the loop has nothing more urgent to do (input, drawing and
// posted tasks come first). For work that may wait until what the user sees is drawn.
void ui_when_idle(std::function<void()> task);
// Hands the pages the heap holds free back to the system: start-up leaves many behind (pages
// decompressed and served, answers encoded), which would otherwise stay counted against the
// program for as long as it runs; and unmaps the program's own code and constants that start-up
// mapped, so that only what later work runs is mapped again.
void release_free_memory();
// The session is ending (the user signs out, the computer shuts down, or the process is asked
// to terminate): `handler` runs on the UI thread.
void on_session_end(std::function<void()> handler);
// Runs the loop until `done` answers true or `timeout` passes; answers `done()`. For tests that
// drive real windows from the UI thread.
bool ui_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// For tests: the longest time the UI loop went without turning since the meter was made or last
// reset, read by a timer that ticks on the loop every few milliseconds while the meter lives. UI
// thread only.
class UiStallMeter {
public:
    UiStallMeter();
    ~UiStallMeter();
    UiStallMeter(const UiStallMeter&) = delete;
    UiStallMeter& operator=(const UiStallMeter&) = delete;

    void reset();
    // Including the time since the last tick.
    std::chrono::milliseconds longest() const;

    struct Ticks;

private:
    std::unique_ptr<Ticks> ticks_;
};

}  // namespace vt::platform
