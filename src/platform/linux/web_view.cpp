// Web views of the app's own origin: the private schemes that serve the embedded app and local
// files, the settings every view gets, and the command bridge between page and host.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include "bridge/wire.h"
#include "core/runtime.h"
#include "core/text.h"
#include "platform/linux/body_stream.h"
#include "platform/linux/bridge_script.h"
#include "platform/linux/shared_memory_pool.h"
#include "platform/linux/web_sandbox.h"
#include "platform/linux/web_window_impl.h"
#include "platform/random.h"

namespace vt::platform {
namespace linux_impl {
namespace {

WebHost g_host;  // set once before the first window; read on the UI thread only
constexpr std::string_view kTransferPrefix = "/__vellumtide/";
// What one page may have in transit at once.
constexpr std::size_t kMaxTransfer = 512ull * 1024 * 1024;
constexpr std::size_t kMaxStashed = 64;
// What a page may have been sent and not yet taken in (scripts waiting for the UI thread or for
// the page's own thread, in this process and on their way to the web process) before the tasks
// that feed it stop reading their peers: some fifty full-length phone texts. A phone or mail
// server sending at full speed to a page that is busy then meets TCP's own back-pressure
// instead of growing this process.
constexpr std::size_t kMaxBacklog = 4ull * 1024 * 1024;
WebKitWebContext* g_context = nullptr;

// Hidden or covered views keep their timers and rendering at full rate: the app keeps working
// while its window waits in the background.
constexpr const char* kThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling",          "HiddenPageDOMTimerThrottlingAutoIncreases",
    "HiddenPageCSSAnimationSuspension",      "DOMTimersThrottling",
    "PageVisibilityBasedProcessSuppression",
};

WebRequest to_web_request(WebKitURISchemeRequest* request) {
    WebRequest out;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method ? method : "GET";
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (uri) {
        out.path = g_uri_get_path(uri);
        g_uri_unref(uri);
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                static_cast<WebRequest*>(data)->headers.emplace_back(name, value);
            },
            &out);
    }
    return out;
}

// UI thread only. The body is read by WebKit from the stream as the page consumes it.
void finish(WebKitURISchemeRequest* request, core::WebResponse response) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string content_type;
    for (const auto& [name, value] : response.headers) {
        if (core::iequals(name, "Content-Type")) content_type = value;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    const int status = response.status;
    const gint64 size = gint64(response.body_size());
    GInputStream* stream = body_stream_new(std::move(response));
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(answer, guint(status), nullptr);
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

core::WebResponse plain(int status, std::string_view text) {
    core::WebResponse r = core::plain_text_response(status, text);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

std::optional<bridge::Bytes> read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    bridge::Bytes body;
    if (!stream) return body;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n < 0) ok = false;
        if (n <= 0) break;
        body.append(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(n));
        if (body.size() > kMaxTransfer) {
            ok = false;
            break;
        }
    }
    g_object_unref(stream);
    if (!ok) return std::nullopt;
    return body;
}

// The bridge's byte transfers, under the app's own origin: only the page's own view can fetch
// what was stashed for it, and uploads from pages of other origins are refused.
core::WebResponse serve_transfer(WebKitURISchemeRequest* request, const WebRequest& web) {
    WebWindow::Impl* owner = impl_of(webkit_uri_scheme_request_get_web_view(request));
    if (!owner || !owner->page) return plain(404, "Not found");
    // WebKit sends no Origin on the app's own requests of this scheme, and always one on a
    // request from another origin.
    const std::string* origin = core::find_header(web.headers, "Origin");
    if (origin && !origin->empty() && *origin != kAppOrigin) return plain(403, "Forbidden");
    const std::string_view rest = std::string_view(web.path).substr(kTransferPrefix.size());
    if (web.method == "POST" && rest == "upload") {
        auto body = read_body(request);
        if (!body) return plain(413, "This is too large to hand to Vellumtide in one call.");
        auto token = owner->page->stash(std::move(*body));
        if (!token) return plain(413, "This is too large to hand to Vellumtide in one call.");
        return plain(200, *token);
    }
    if (web.method == "GET" && rest.starts_with("bytes/")) {
        auto bytes = owner->page->take(std::string(rest.substr(6)));
        if (!bytes) return plain(404, "Not found");
        core::WebResponse r;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.headers.emplace_back("Cache-Control", "no-store");
        r.append(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return r;
    }
    return plain(404, "Not found");
}

using Serve = std::function<core::WebResponse(const WebRequest&)>;

// One scheme request answered off the UI thread: the answer is worked out on a thread of
// GLib's pool (it may wait on the disk) and the request finished back on the UI thread, where
// WebKit wants it. The job holds a reference to the request until then.
struct SchemeJob {
    WebKitURISchemeRequest* request;  // our reference; released on the UI thread
    WebRequest web;
    const Serve* serve;  // one of g_host's, which lives as long as the program
    std::optional<core::WebResponse> response;

    ~SchemeJob() {
        if (request) g_object_unref(request);  // only when the UI loop ended before the answer
    }
};

void serve_off_ui(WebKitURISchemeRequest* request, WebRequest web, const Serve& serve) {
    auto* job = new SchemeJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(web),
                              &serve, std::nullopt};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {  // UI thread
            auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
            finish(job->request, job->response ? std::move(*job->response)
                                               : plain(500, "This could not be answered."));
            g_clear_object(&job->request);
        },
        nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<SchemeJob*>(p); });
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<SchemeJob*>(data);
        try {
            if (*job->serve) job->response = (*job->serve)(job->web);
        } catch (...) {  // the answer stays empty: a 500
        }
        g_task_return_boolean(task, TRUE);
    });
    g_object_unref(task);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
    WebRequest web = to_web_request(request);
    if (web.path.starts_with(kTransferPrefix)) {
        finish(request, serve_transfer(request, web));
        return;
    }
    serve_off_ui(request, std::move(web), g_host.serve_app);
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
    serve_off_ui(request, to_web_request(request), g_host.serve_file);
}

// The web process extension that carries the page's calls and hands raw answers to the page's
// web process: beside the program, or in the build tree it was built in. Without it, calls go
// through the relay and raw answers are fetched by token.
constexpr const char* kBridgeExtension = "libvellumtide-bridge.so";
bool g_bridge_extension = false;  // UI thread only

std::optional<std::filesystem::path> bridge_extension_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (const std::filesystem::path& folder :
         {ec ? std::filesystem::path() : exe.parent_path() / "webext",
          std::filesystem::path(VT_WEBEXT_DIR)}) {
        if (!folder.empty() && std::filesystem::exists(folder / kBridgeExtension, ec))
            return folder;
    }
    return std::nullopt;
}

// 128 bits: a page that has seen every earlier token still cannot name another page's.
std::string new_token() {
    return platform::random_hex(16);
}

// Downloads wait for the shell's answer before a byte is written: a download of a page of the
// app goes where the user chooses, any other (an attachment a frame served, a blob of another
// origin) is cancelled. Without a handler, WebKit would save them all unasked.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!g_host.download || !view || !impl_of(view) || !uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    g_object_ref(download);
    g_host.download(uri, suggested ? suggested : "",
                    [download](std::optional<std::filesystem::path> where) {
                        if (where) {
                            // The save dialog has asked before replacing a file.
                            webkit_download_set_allow_overwrite(download, TRUE);
                            webkit_download_set_destination(download, where->c_str());
                        } else {
                            webkit_download_cancel(download);
                        }
                        g_object_unref(download);
                    });
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// How long the pool of memory files for raw answers keeps files nobody uses, and forgets the
// ones pages never gave back: answers come in series, and idle memory matters.
constexpr std::chrono::milliseconds kPoolIdle{3000};
guint g_pool_trim = 0;  // UI thread only: the trim's timeout, or 0

gboolean trim_pool(gpointer) {
    g_pool_trim = 0;
    if (const auto again = shared_memory::trim_idle(kPoolIdle))
        g_pool_trim = g_timeout_add(guint(again->count()), trim_pool, nullptr);
    return G_SOURCE_REMOVE;
}

// UI thread only. Called whenever the pool lends a file or keeps one nobody uses.
void keep_pool_trimmed() {
    if (!g_pool_trim) g_pool_trim = g_timeout_add(guint(kPoolIdle.count()), trim_pool, nullptr);
}

// The web process extension's word that a page let go of the bytes it was handed under a
// token: the array was collected and its mapping undone, or they were copied.
gboolean on_context_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), "vellumtide-bytes-released") != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        shared_memory::give_back(g_variant_get_string(parameters, nullptr));
    return TRUE;
}

WebKitWebContext* context() {
    if (g_context) return g_context;
    g_context = webkit_web_context_get_default();
    // A file the pool keeps after this process let go of it (an upload, bytes no page was
    // lent) is trimmed on the same idle clock as the lent ones: armed here, on the UI thread.
    shared_memory::on_kept([] {
        g_idle_add(
            [](gpointer) -> gboolean {
                keep_pool_trimmed();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    enable_web_sandbox(g_context, bridge_extension_folder());
    if (auto folder = bridge_extension_folder()) {
        webkit_web_context_set_web_extensions_directory(g_context, folder->c_str());
        g_bridge_extension = true;
    }
    webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(g_context, "download-started", G_CALLBACK(on_download_started), nullptr);
    g_signal_connect(g_context, "user-message-received", G_CALLBACK(on_context_message), nullptr);
    webkit_web_context_register_uri_scheme(g_context, std::string(kAppScheme).c_str(), serve_app,
                                           nullptr, nullptr);
    webkit_web_context_register_uri_scheme(g_context, std::string(kFileScheme).c_str(), serve_file,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_context);
    for (std::string_view scheme : {kAppScheme, kFileScheme}) {
        const std::string s(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
        // Both local: documents of other schemes (a frame of another site and whatever it
        // nests) can neither load a local file, not even as a picture, nor frame the app.
        webkit_security_manager_register_uri_scheme_as_local(security, s.c_str());
    }
    return g_context;
}

WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (const char* id : kThrottlingFeatures) {
            if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The app's scheme is a local one (see context()); without this, each of its documents
    // would count as an origin of its own path, and its blob: addresses as another origin.
    // file: addresses never load at all (the navigation guard refuses them).
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    // The microphone, camera and screen for pages that ask (and whom the user lets).
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, g_host.mock_capture_devices);
    return settings;
}

// A reply that may be given later, on the UI thread, once the command answers. A call comes
// either from the web process extension (a user message) or, without it, from the relay in the
// bridge world (a script message). It owns its references: dropped without an answer, on
// whatever path, it tells the page the call ended instead of leaving it waiting.
class PendingReply {
public:
    PendingReply(WebKitUserMessage* message, std::shared_ptr<ViewPage> page)
        : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), page_(std::move(page)) {}
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::shared_ptr<ViewPage> page)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          page_(std::move(page)) {}
    PendingReply(PendingReply&& other) noexcept
        : message_(std::exchange(other.message_, nullptr)),
          reply_(std::exchange(other.reply_, nullptr)),
          context_(std::exchange(other.context_, nullptr)),
          page_(std::move(other.page_)) {}
    PendingReply& operator=(PendingReply&&) = delete;
    PendingReply(const PendingReply&) = delete;
    ~PendingReply();

    // UI thread only. Answers once; later answers are dropped.
    void answer(core::Result<bridge::Answer> result);

private:
    void send(const core::Result<std::string>& text);

    WebKitUserMessage* message_ = nullptr;
    WebKitScriptMessageReply* reply_ = nullptr;
    JSCContext* context_ = nullptr;
    std::shared_ptr<ViewPage> page_;
};

bool on_ui_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

PendingReply::~PendingReply() {
    if (!message_ && !reply_) return;
    if (on_ui_thread()) {
        answer(core::fail(std::string(bridge::kPageGone)));
        return;
    }
    // Dropped on a worker: answered where WebKit may be touched.
    core::post_to_ui([moved = std::make_shared<PendingReply>(std::move(*this))] {});
}

void PendingReply::answer(core::Result<bridge::Answer> result) {
    if (!message_ && !reply_) return;
    send(page_ ? bridge::encode_answer(std::move(result), *page_)
               : core::fail(std::string(bridge::kPageGone)));
    if (message_) g_object_unref(std::exchange(message_, nullptr));
    if (reply_) webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    if (context_) g_object_unref(std::exchange(context_, nullptr));
    page_.reset();
}

void PendingReply::send(const core::Result<std::string>& text) {
    if (message_) {
        const std::string out = text ? *text : "!" + text.error().text;
        webkit_user_message_send_reply(
            message_,
            webkit_user_message_new("vellumtide-answer", g_variant_new_string(out.c_str())));
        return;
    }
    if (text) {
        JSCValue* value = jsc_value_new_string(context_, text->c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply_, text.error().text.c_str());
    }
}

void dispatch(const std::shared_ptr<ViewPage>& page, bridge::Invocation invocation,
              PendingReply pending) {
    // Shared because a Reply may be copied; whichever copy answers first answers, and the last
    // one gone answers for a handler that never did.
    auto shared = std::make_shared<PendingReply>(std::move(pending));
    g_host.dispatch(page, std::move(invocation), [shared](core::Result<bridge::Answer> result) {
        // Handlers answer on whatever thread they finish; WebKit wants the UI thread. A
        // synchronous command answers on it already.
        if (on_ui_thread()) {
            shared->answer(std::move(result));
            return;
        }
        core::post_to_ui(
            [shared, result = std::move(result)]() mutable { shared->answer(std::move(result)); });
    });
}

// A call from the relay in the bridge world.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer view_ptr) {
    WebWindow::Impl* owner = impl_of(WEBKIT_WEB_VIEW(view_ptr));
    core::Result<bridge::Invocation> invocation = core::fail(std::string(bridge::kUnreadableCall));
    if (owner && owner->page && jsc_value_is_string(message)) {
        char* raw = jsc_value_to_string(message);
        invocation = bridge::read_invocation(raw, *owner->page);
        g_free(raw);
    }
    if (!invocation) {
        webkit_script_message_reply_return_error_message(reply, invocation.error().text.c_str());
        return TRUE;
    }
    dispatch(owner->page, std::move(*invocation),
             PendingReply(reply, jsc_value_get_context(message), owner->page));
    return TRUE;
}

// A call from the web process extension, which lets only the main frame of an app page call;
// and its report of a frame of another origin in the view's document.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    WebWindow::Impl* owner = impl_of(view);
    if (std::strcmp(webkit_user_message_get_name(message), "vellumtide-outside-frame") == 0) {
        if (owner && owner->page) owner->page->mark_outside_frame();
        return TRUE;
    }
    if (std::strcmp(webkit_user_message_get_name(message), "vellumtide-call") != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    core::Result<bridge::Invocation> invocation = core::fail(std::string(bridge::kUnreadableCall));
    if (owner && owner->page && parameters &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        gsize length = 0;
        const char* text = g_variant_get_string(parameters, &length);
        invocation = bridge::read_invocation(std::string_view(text, length), *owner->page);
    }
    if (!invocation) {
        const std::string out = "!" + invocation.error().text;
        webkit_user_message_send_reply(
            message,
            webkit_user_message_new("vellumtide-answer", g_variant_new_string(out.c_str())));
        return TRUE;
    }
    dispatch(owner->page, std::move(*invocation), PendingReply(message, owner->page));
    return TRUE;
}

}  // namespace

const WebHost& web_host() {
    return g_host;
}

bool ViewPage::may_hold_outside_frames() const {
    return outside_frame_ || !g_bridge_extension;
}

void ViewPage::retire() {
    alive_ = false;
    view_ = nullptr;
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard guard(pace_lock_);
        backlog_ = 0;
        waiting.swap(waiting_);
    }
    // Whoever waited finds the page gone at its next send.
    for (auto& ready : waiting) ready();
    std::lock_guard guard(stash_lock_);
    stash_.clear();
    stashed_bytes_ = 0;
}

void ViewPage::when_room(std::function<void()> ready) {
    {
        std::lock_guard guard(pace_lock_);
        if (alive() && backlog_ >= kMaxBacklog) {
            waiting_.push_back(std::move(ready));
            return;
        }
    }
    ready();
}

void ViewPage::taken(std::size_t bytes) {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard guard(pace_lock_);
        backlog_ -= std::min(backlog_, bytes);
        if (backlog_ < kMaxBacklog) ready.swap(waiting_);
    }
    for (auto& r : ready) r();
}

std::optional<std::string> ViewPage::send_bytes(const bridge::Bytes& bytes) {
    if (!g_bridge_extension || !alive() || !view_) return std::nullopt;
    const std::string token = new_token();
    // The memory file the bytes lie in (or a copy in one), until the web process gives it back
    // by this token ("vellumtide-bytes-released"), or the pool forgets it.
    const std::optional<int> fd = shared_memory::lend(bytes, token);
    if (!fd) return std::nullopt;
    keep_pool_trimmed();
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        "vellumtide-bytes", g_variant_new("(st)", token.c_str(), guint64(bytes.size())), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
    return token;
}

std::optional<std::string> ViewPage::stash(bridge::Bytes bytes) {
    const std::string token = new_token();
    std::lock_guard guard(stash_lock_);
    if (!alive() || stash_.size() >= kMaxStashed || stashed_bytes_ + bytes.size() > kMaxTransfer)
        return std::nullopt;
    stashed_bytes_ += bytes.size();
    stash_.emplace(token, std::move(bytes));
    return std::string(token);
}

std::optional<bridge::Bytes> ViewPage::take(const std::string& token) {
    std::lock_guard guard(stash_lock_);
    auto it = stash_.find(token);
    if (it == stash_.end()) return std::nullopt;
    bridge::Bytes bytes = std::move(it->second);
    stash_.erase(it);
    stashed_bytes_ -= bytes.size();
    return bytes;
}

namespace {

// One message on its way into the page: counted in the page's backlog until WebKit reports the
// script run (or failed).
struct Delivery {
    std::weak_ptr<ViewPage> page;
    std::size_t bytes;
};

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    if (const auto page = delivery->page.lock()) page->taken(delivery->bytes);
}

}  // namespace

core::Result<void> ViewPage::send(std::uint32_t channel, json::value message) {
    if (!alive()) return core::fail(std::string(bridge::kPageGone));
    std::string script = "__vellumtide_deliver(" + std::to_string(channel) + "," +
                         json::serialize(json::value(json::string(json::serialize(message)))) + ")";
    const std::size_t bytes = script.size();
    {
        std::lock_guard guard(pace_lock_);
        backlog_ += bytes;
    }
    core::post_to_ui([self = shared_from_this(), script = std::move(script), bytes] {
        if (!self->alive() || !self->view_) return self->taken(bytes);
        webkit_web_view_evaluate_javascript(self->view_, script.data(), gssize(script.size()),
                                            kBridgeWorld, nullptr, nullptr, on_delivered,
                                            new Delivery{self, bytes});
    });
    return {};
}

WebKitWebView* create_web_view(const std::string& label, WebKitWebView* related) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* app_pages[] = {"vellumtide-app://localhost/*", nullptr};
    const std::string relay(relay_script());
    WebKitUserScript* relay_script_obj = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, app_pages, nullptr);
    const std::string api = page_api_script(label);
    WebKitUserScript* api_script =
        webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(content, relay_script_obj);
    webkit_user_content_manager_add_script(content, api_script);
    webkit_user_script_unref(relay_script_obj);
    webkit_user_script_unref(api_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           kBridgeWorld);

    WebKitSettings* settings = make_settings();
    GObject* object =
        related
            ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                    "user-content-manager", content, "settings", settings, nullptr))
            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                    "user-content-manager", content, "settings", settings,
                                    nullptr));
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(object);
    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect_object(content, signal.c_str(), G_CALLBACK(on_call), view, GConnectFlags(0));
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    apply_policies(view);
    g_object_unref(content);
    return view;
}

}  // namespace linux_impl

void install_web_host(WebHost host) {
    linux_impl::g_host = std::move(host);
    linux_impl::context();
}

}  // namespace vt::platform
