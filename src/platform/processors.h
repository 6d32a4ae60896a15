#pragma once
// How many processors this process can run on. Any thread.

namespace vt::platform {

// The processors this process may be scheduled on (its affinity, which `taskset` and container
// limits narrow), or those online when that cannot be asked; at least 1.
unsigned usable_processors();

}  // namespace vt::platform
