// libcurl, loaded on the HTTP client's first use rather than with the program. Linked the usual
// way, it brings a dozen libraries of its own (GnuTLS, p11-kit, Nettle, GMP, OpenLDAP, SASL,
// librtmp, libssh2, OpenSSL's libssl) whose start-up work and pages every run of the program paid
// for, most runs without one request. The functions the client calls are defined here under
// their own names and forward to the library, which is opened once, on the first call of any of
// them, from whichever thread makes it.
//
// Where the library cannot be opened, each function answers as libcurl does when it cannot
// work: no handle, CURLE_FAILED_INIT, and the client reports the failure of its request.

// The functions are defined here, so curl.h's checking macros of the same names stay out.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

template <typename F>
bool bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

// Null where the library or any of the functions is missing. Never closed: libcurl's global
// state lives as long as the program.
const Curl* open_curl() {
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Curl c;
    const bool all = bind(library, "curl_global_init", c.global_init) &&
                     bind(library, "curl_easy_init", c.easy_init) &&
                     bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
                     bind(library, "curl_easy_setopt", c.easy_setopt) &&
                     bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
                     bind(library, "curl_easy_strerror", c.easy_strerror) &&
                     bind(library, "curl_slist_append", c.slist_append) &&
                     bind(library, "curl_slist_free_all", c.slist_free_all) &&
                     bind(library, "curl_multi_init", c.multi_init) &&
                     bind(library, "curl_multi_cleanup", c.multi_cleanup) &&
                     bind(library, "curl_multi_add_handle", c.multi_add_handle) &&
                     bind(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
                     bind(library, "curl_multi_perform", c.multi_perform) &&
                     bind(library, "curl_multi_poll", c.multi_poll) &&
                     bind(library, "curl_multi_wakeup", c.multi_wakeup) &&
                     bind(library, "curl_multi_info_read", c.multi_info_read);
    return all ? &c : nullptr;
}

const Curl* curl() {
    static const Curl* const c = open_curl();  // opened once, whichever thread comes first
    return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Curl* c = curl();
    return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const Curl* c = curl();
    return c ? c->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* easy) {
    if (const Curl* c = curl(); c && easy) c->easy_cleanup(easy);
}

// The option's number says what its one argument is (curl.h's CURLOPTTYPE_ ranges), and it is
// passed on as that type.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    const Curl* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = c->easy_setopt(easy, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = c->easy_setopt(easy, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Function = void (*)();
        result = c->easy_setopt(easy, option, va_arg(args, Function));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = c->easy_setopt(easy, option, va_arg(args, curl_off_t));
    } else {
        result = c->easy_setopt(easy, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every kind of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    const Curl* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode result = c->easy_getinfo(easy, info, va_arg(args, void*));
    va_end(args);
    return result;
}

const char* curl_easy_strerror(CURLcode code) {
    const Curl* c = curl();
    return c ? c->easy_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Curl* c = curl();
    return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Curl* c = curl(); c && list) c->slist_free_all(list);
}

CURLM* curl_multi_init() {
    const Curl* c = curl();
    return c ? c->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const Curl* c = curl();
    return c ? c->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    const Curl* c = curl();
    return c ? c->multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    const Curl* c = curl();
    return c ? c->multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const Curl* c = curl();
    return c ? c->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned count, int timeout_ms,
                          int* ready) {
    const Curl* c = curl();
    return c ? c->multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const Curl* c = curl();
    return c ? c->multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    const Curl* c = curl();
    return c ? c->multi_info_read(multi, queued) : nullptr;
}

}  // extern "C"
