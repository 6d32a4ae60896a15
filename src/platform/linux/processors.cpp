#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace vt::platform {

unsigned usable_processors() {
    const long online = ::sysconf(_SC_NPROCESSORS_CONF);
    const int possible = static_cast<int>(std::max(online, 1024L));
    const std::size_t bytes = CPU_ALLOC_SIZE(possible);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(possible),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (set && ::sched_getaffinity(0, bytes, set.get()) == 0) {
        const int count = CPU_COUNT_S(bytes, set.get());
        if (count > 0) return static_cast<unsigned>(count);
    }
    return static_cast<unsigned>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

}  // namespace vt::platform
