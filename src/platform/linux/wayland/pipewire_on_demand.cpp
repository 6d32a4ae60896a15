// libpipewire, opened on first use (see on_demand.h): only a Wayland desktop's screen streams
// need it. Linked, every start paid for its relocation and about 0.4 MB of memory, on X11 too.

#include <pipewire/pipewire.h>
#include <pipewire/stream.h>
#include <pipewire/thread-loop.h>

#include <cerrno>

#include "platform/linux/on_demand.h"

VT_ON_DEMAND_LIBRARY(libpipewire, "libpipewire-0.3.so.0")

// Calls answering a status answer -ENOSYS where the library is missing; the others no object.
#define VT_PIPEWIRE(R, name, params, args) VT_ON_DEMAND(libpipewire, R, name, params, args)
#define VT_PIPEWIRE_STATUS(R, name, params, args) \
    VT_ON_DEMAND_OR(libpipewire, R, name, params, args, -ENOSYS)

// clang-format off
VT_PIPEWIRE(struct pw_core*, pw_context_connect, (struct pw_context* a0, struct pw_properties* a1, size_t a2), (a0, a1, a2))
VT_PIPEWIRE(struct pw_core*, pw_context_connect_fd, (struct pw_context* a0, int a1, struct pw_properties* a2, size_t a3), (a0, a1, a2, a3))
VT_PIPEWIRE(void, pw_context_destroy, (struct pw_context* a0), (a0))
VT_PIPEWIRE(struct pw_context*, pw_context_new, (struct pw_loop* a0, struct pw_properties* a1, size_t a2), (a0, a1, a2))
VT_PIPEWIRE_STATUS(int, pw_core_disconnect, (struct pw_core* a0), (a0))
VT_PIPEWIRE(void, pw_init, (int* a0, char*** a1), (a0, a1))
VT_PIPEWIRE(struct pw_properties*, pw_properties_new_dict, (const struct spa_dict* a0), (a0))
VT_PIPEWIRE(void, pw_stream_add_listener, (struct pw_stream* a0, struct spa_hook* a1, const struct pw_stream_events* a2, void* a3), (a0, a1, a2, a3))
VT_PIPEWIRE_STATUS(int, pw_stream_connect, (struct pw_stream* a0, enum spa_direction a1, uint32_t a2, enum pw_stream_flags a3, const struct spa_pod** a4, uint32_t a5), (a0, a1, a2, a3, a4, a5))
VT_PIPEWIRE(struct pw_buffer*, pw_stream_dequeue_buffer, (struct pw_stream* a0), (a0))
VT_PIPEWIRE(void, pw_stream_destroy, (struct pw_stream* a0), (a0))
VT_PIPEWIRE(struct pw_stream*, pw_stream_new, (struct pw_core* a0, const char* a1, struct pw_properties* a2), (a0, a1, a2))
VT_PIPEWIRE_STATUS(int, pw_stream_queue_buffer, (struct pw_stream* a0, struct pw_buffer* a1), (a0, a1))
VT_PIPEWIRE_STATUS(int, pw_stream_update_params, (struct pw_stream* a0, const struct spa_pod** a1, uint32_t a2), (a0, a1, a2))
VT_PIPEWIRE(void, pw_thread_loop_destroy, (struct pw_thread_loop* a0), (a0))
VT_PIPEWIRE(struct pw_loop*, pw_thread_loop_get_loop, (struct pw_thread_loop* a0), (a0))
VT_PIPEWIRE(void, pw_thread_loop_lock, (struct pw_thread_loop* a0), (a0))
VT_PIPEWIRE(struct pw_thread_loop*, pw_thread_loop_new, (const char* a0, const struct spa_dict* a1), (a0, a1))
VT_PIPEWIRE_STATUS(int, pw_thread_loop_start, (struct pw_thread_loop* a0), (a0))
VT_PIPEWIRE(void, pw_thread_loop_stop, (struct pw_thread_loop* a0), (a0))
VT_PIPEWIRE(void, pw_thread_loop_unlock, (struct pw_thread_loop* a0), (a0))
// clang-format on
