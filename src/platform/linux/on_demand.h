#pragma once
// Libraries opened on their first use rather than linked with the program.
//
// A library linked the usual way is mapped and relocated at every start, and the dynamic loader
// searches its symbol tables for every symbol it resolves for the whole program (GTK's and
// WebKit's included), so each one the program links costs start-up time and memory on every run,
// used or not. Libraries that only some runs need (TLS and hashing, archives, multicast DNS,
// Wayland's screen streams, JPEG encoding, PCI names...) are opened instead by forwarding
// functions defined under the library's own names: the first call of any of them opens the
// library, from whichever thread makes it, and each looks up its real function once.
//
// Where a library cannot be opened (an installation without it), each function answers what the
// library answers when it cannot do the work: no object, 0 or no text, so that the feature fails
// with its usual error instead of the program failing to start.

#include <dlfcn.h>

#include <type_traits>

namespace vt::platform::on_demand {

// The library's handle, or null where it cannot be opened. Never closed: the libraries keep
// global state for as long as the program runs.
inline void* open(const char* soname) {
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
F bound(void* library, const char* name) {
    return library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

}  // namespace vt::platform::on_demand

// Declares `opener()`, opening `soname` once.
#define VT_ON_DEMAND_LIBRARY(opener, soname)                                \
    namespace {                                                             \
    void* opener() {                                                        \
        static void* const library = vt::platform::on_demand::open(soname); \
        return library;                                                     \
    }                                                                       \
    }

// One forwarding function, whose real function is looked up at its first call and kept;
// `failure` is its answer where the library cannot be opened. Hidden from the program's exported
// symbols, so that a library opened later that uses the same one (libcurl's OpenSSL) calls it
// directly rather than through this.
#define VT_ON_DEMAND_OR(opener, R, name, params, args, failure)                 \
    extern "C" __attribute__((visibility("hidden"))) R name params {            \
        static const auto real =                                                \
            vt::platform::on_demand::bound<decltype(&::name)>(opener(), #name); \
        if (!real) return failure;                                              \
        return real args;                                                       \
    }

// The same, answering the type's empty value (no object, 0) where the library cannot be opened.
#define VT_ON_DEMAND(opener, R, name, params, args) \
    VT_ON_DEMAND_OR(opener, R, name, params, args, std::type_identity_t<R>())
