#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <csignal>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/runtime.h"
#include "platform/linux/x_connection.h"
#include "platform/ui.h"
#include "platform/x_session.h"

namespace vt::platform {
namespace {

// Tasks posted to the UI thread run in posting order: one queue, drained by one idle source
// that is scheduled when the queue stops being empty.
std::mutex g_queue_lock;  // guards g_queue and g_scheduled
std::deque<core::UiTask> g_queue;
bool g_scheduled = false;

gboolean drain(gpointer) {
    for (;;) {
        core::UiTask task;
        {
            std::lock_guard guard(g_queue_lock);
            if (g_queue.empty()) {
                g_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(g_queue.front());
            g_queue.pop_front();
        }
        task();
    }
}

void post(core::UiTask task) {
    bool schedule = false;
    {
        std::lock_guard guard(g_queue_lock);
        g_queue.push_back(std::move(task));
        schedule = !g_scheduled;
        g_scheduled = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace

core::Result<void> ui_init(int* argc, char*** argv) {
    if (!gtk_init_check(argc, argv)) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool named = (x11 && *x11) || (wayland && *wayland);
        if (!named) return core::fail("neither DISPLAY nor WAYLAND_DISPLAY names a display");
        const char* name = gdk_get_display_arg_name();
        if (!name) name = x11 && *x11 ? x11 : wayland;
        return core::fail(std::string("the display ") + name + " could not be opened");
    }
    // The toolkit ends the process with _exit() when its X connection breaks, past every exit
    // step: the break is reported instead (platform/x_session.h), and the program ends through
    // its exit steps.
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        survive_connection_loss(gdk_x11_display_get_xdisplay(display), DisplayLoss::Toolkit);
        // Once the server is known gone, what is still queued from it is not handled: handlers
        // would ask the dead server again and take its empty answers (keyboard grabs redone on
        // a keymap change read a null keymap).
        gdk_window_add_filter(
            nullptr,
            [](GdkXEvent*, GdkEvent*, gpointer) {
                return display_lost() ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
            },
            nullptr);
    }
    core::set_ui_poster(post);
    return {};
}

void ui_run() {
    gtk_main();
}

void ui_quit() {
    gtk_main_quit();
}

void ui_settle() {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void ui_when_idle(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// The program's own read-only segments (code, constants, the embedded files) as mapped: start-up
// runs and reads much of them once (every module's set-up, the command table, the first pages
// served), and the kernel maps them in 64 KiB around each page touched. They are dropped from
// this process's mapping, without touching the files' pages in the page cache, and from then on
// mapped page by page as idle work needs them. Writable segments are never touched: their
// pages may hold the process's own changes.
void release_program_pages() {
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) -> int {
            const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
                const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
                const std::uintptr_t end =
                    (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
                auto* at = reinterpret_cast<void*>(start);
                ::madvise(at, end - start, MADV_RANDOM);
                ::madvise(at, end - start, MADV_DONTNEED);
            }
            return 1;  // the first entry is the program itself; libraries are left alone
        },
        nullptr);
}

}  // namespace

void release_free_memory() {
    ::malloc_trim(0);
    release_program_pages();
}

void on_session_end(std::function<void()> handler) {
    // Session managers end a sign-out with SIGTERM (SIGHUP when the terminal goes, SIGINT from a
    // terminal): each ends the run through the same exit steps as Quit.
    static std::function<void()> g_handler;
    g_handler = std::move(handler);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                if (g_handler) g_handler();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
}

bool ui_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

struct UiStallMeter::Ticks {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    guint source = 0;

    void tick() {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
    }
};

UiStallMeter::UiStallMeter() : ticks_(std::make_unique<Ticks>()) {
    ticks_->source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            static_cast<Ticks*>(data)->tick();
            return G_SOURCE_CONTINUE;
        },
        ticks_.get());
}

UiStallMeter::~UiStallMeter() {
    g_source_remove(ticks_->source);
}

void UiStallMeter::reset() {
    ticks_->last = std::chrono::steady_clock::now();
    ticks_->longest = {};
}

std::chrono::milliseconds UiStallMeter::longest() const {
    const auto since = std::chrono::steady_clock::now() - ticks_->last;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(ticks_->longest, since));
}

}  // namespace vt::platform
