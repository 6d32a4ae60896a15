#include "core/http_client.h"

#include "core/text.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <boost/asio/post.hpp>
#include <boost/beast/http/status.hpp>

namespace vt::core::http {
namespace {

// Bigger than curl's 16 KiB default: fewer wake-ups per byte on fast links.
constexpr long kReceiveBuffer = 256 * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiFree {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct ListFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// A header line without its line end and the optional white space around it.
std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return trim_ows(s);
}

// The codes of the IANA HTTP Status Code Registry that carry a name (not the "(Unused)" 306 and
// 418).
bool is_registered_status(int status) {
    constexpr std::pair<int, int> ranges[] = {{100, 103}, {200, 208}, {226, 226}, {300, 305},
                                              {307, 308}, {400, 417}, {421, 426}, {428, 429},
                                              {431, 431}, {451, 451}, {500, 508}, {510, 511}};
    for (const auto& [low, high] : ranges) {
        if (status >= low && status <= high) return true;
    }
    return false;
}

// A header line that holds a control character (CR or LF above all) could end the header or the
// request early and smuggle in lines of the caller's choosing.
bool is_header_text(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    return true;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reached from the cancel signal's firing thread; outlives the transfer it wakes.
struct Waker {
    std::atomic<bool> cancelled{false};
    std::mutex lock;  // guards multi: cleared before the multi handle is destroyed
    CURLM* multi = nullptr;

    void fire() {
        cancelled.store(true);
        std::lock_guard guard(lock);
        if (multi) curl_multi_wakeup(multi);
    }
    void detach() {
        std::lock_guard guard(lock);
        multi = nullptr;
    }
};

// Lives on the stack of perform(); curl's callbacks run on that same thread.
struct Transfer {
    const Request& request;
    Handlers& handlers;
    Waker& waker;
    CURL* easy = nullptr;
    ResponseHead pending;
    bool head_delivered = false;
    bool cancel_seen = false;
    bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line = trim_line(std::string_view(data, length));
    if (t.head_delivered) return length;  // trailers
    if (line.starts_with("HTTP/")) {
        t.pending = {};
        return length;
    }
    if (!line.empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            t.pending.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                           std::string(trim_ows(line.substr(colon + 1))));
        }
        return length;
    }
    // The blank line: one response head is complete. Interim answers and redirects that curl
    // is about to follow are not the final head.
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return length;
    if (t.request.max_redirects > 0 && is_redirect(status) && t.pending.header("location"))
        return length;
    t.pending.status = int(status);
    if (auto value = t.pending.header("content-length")) {
        std::uint64_t n = 0;
        const auto* end = value->data() + value->size();
        if (auto [p, ec] = std::from_chars(value->data(), end, n); ec == std::errc() && p == end)
            t.pending.content_length = n;
    }
    if (t.waker.cancelled.load()) {
        t.cancel_seen = true;
        return 0;
    }
    t.head_delivered = true;
    if (t.handlers.on_head && t.handlers.on_head(t.pending) == Step::Stop) {
        t.stopped = true;
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t.waker.cancelled.load()) {
        t.cancel_seen = true;
        return 0;
    }
    if (t.handlers.on_block &&
        t.handlers.on_block(std::span<const char>(data, length)) == Step::Stop) {
        t.stopped = true;
        return 0;
    }
    return length;
}

void configure(CURL* easy, const Request& r, curl_slist* headers, curl_slist* pinned,
               char* error_buffer, Transfer& t) {
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    // A body alone would make curl send POST, whatever the method.
    if (r.method != "GET" || r.body)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (!r.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, r.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(r.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(r.total_timeout.count()));
    if (r.proxy == Proxy::None) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(r.max_redirects));
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    if (r.stall_limit.count() > 0) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(r.stall_limit).count();
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(seconds));
    }
    const char* protocols = r.http_only ? "http" : "http,https";
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    const bool https = iequals(std::string_view(r.url).substr(0, 6), "https:");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     r.keep_https && https ? "https" : protocols);
    if (r.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
    }
    if (pinned) curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned);
    if (!r.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, r.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
}

std::string describe(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

Outcome perform(const Request& request, const CancelWatch& cancel, Handlers& handlers) {
    global_init();
    Easy easy(curl_easy_init());
    Multi multi(curl_multi_init());
    if (!easy || !multi) return {End::FailedNoHead, "out of memory"};

    List headers;
    const auto append = [](List& list, const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return false;
        list.release();
        list.reset(grown);
        return true;
    };
    bool has_type = false;
    for (const auto& [name, value] : request.headers) {
        if (!is_header_text(name) || !is_header_text(value))
            return {End::FailedNoHead, "a request header holds a control character"};
        has_type = has_type || iequals(name, "content-type");
        if (!append(headers, name + ": " + value)) return {End::FailedNoHead, "out of memory"};
    }
    if (request.body) {
        // A body goes as it is: no form type of curl's, and no wait for "100 Continue".
        if (!has_type && !append(headers, "Content-Type:"))
            return {End::FailedNoHead, "out of memory"};
        if (!append(headers, "Expect:")) return {End::FailedNoHead, "out of memory"};
    }
    List pinned;
    if (request.pin) {
        std::string line = request.pin->host + ":" + std::to_string(request.pin->port) + ":";
        for (std::size_t i = 0; i < request.pin->addresses.size(); ++i) {
            const std::string& address = request.pin->addresses[i];
            if (i > 0) line += ",";
            line += address.find(':') != std::string::npos ? "[" + address + "]" : address;
        }
        if (!append(pinned, line)) return {End::FailedNoHead, "out of memory"};
    }

    auto waker = std::make_shared<Waker>();
    waker->multi = multi.get();
    Transfer t{request, handlers, *waker, easy.get()};
    char error_buffer[CURL_ERROR_SIZE] = {};
    configure(easy.get(), request, headers.get(), pinned.get(), error_buffer, t);
    curl_multi_add_handle(multi.get(), easy.get());
    const auto key = cancel.on_fire([waker] { waker->fire(); });

    int running = 1;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        if (waker->cancelled.load()) {
            t.cancel_seen = true;
            break;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || t.cancel_seen || t.stopped) break;
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }

    cancel.forget(key);
    waker->detach();
    curl_multi_remove_handle(multi.get(), easy.get());

    if (t.stopped) return {End::StoppedByCaller, {}};
    if (t.cancel_seen) return {End::Cancelled, {}};
    if (result == CURLE_OK && finished) return {End::Complete, {}};
    return {t.head_delivered ? End::FailedInBody : End::FailedNoHead,
            describe(result, error_buffer), !t.head_delivered && result == CURLE_COULDNT_CONNECT,
            result == CURLE_OPERATION_TIMEDOUT};
}

void perform_async(boost::asio::any_io_executor blocking, Request request, CancelWatch cancel,
                   Handlers handlers, std::function<void(Outcome)> done) {
    boost::asio::post(blocking, [request = std::move(request), cancel = std::move(cancel),
                                 handlers = std::move(handlers), done = std::move(done)]() mutable {
        done(perform(request, cancel, handlers));
    });
}

std::variant<SmallResponse, SmallFailure> fetch(const Request& request, std::size_t body_limit,
                                                const CancelWatch& cancel) {
    SmallResponse response;
    bool too_big = false;
    Handlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        response.head = head;
        return Step::Continue;
    };
    handlers.on_block = [&](std::span<const char> block) {
        if (response.body.size() + block.size() > body_limit) {
            too_big = true;
            return Step::Stop;
        }
        response.body.append(block.data(), block.size());
        return Step::Continue;
    };
    const Outcome outcome = perform(request, cancel, handlers);
    if (too_big) return SmallFailure{"The answer was larger than expected."};
    if (outcome.end != End::Complete) return SmallFailure{outcome.description};
    return response;
}

std::string reason_phrase(int status) {
    namespace beast_http = boost::beast::http;
    // Beast's table also names codes that only some servers use (444, 499, 599); those have no
    // standard phrase.
    if (!is_registered_status(status)) return "<unknown status code>";
    const auto known = beast_http::int_to_status(unsigned(status));
    if (known == beast_http::status::unknown) return "<unknown status code>";
    return std::string(beast_http::obsolete_reason(known));
}

}  // namespace vt::core::http
