/* Runs inside WebKit's web process: carries the page's command calls to the host, and hands
 * raw command answers to the page as ArrayBuffers.
 *
 * The host writes an answer's bytes into a sealed memory file and sends the page a
 * "vellumtide-bytes" message carrying the file and the answer's one-time token. Here the file is
 * mapped and copied once into an ArrayBuffer of the page's own world (the engine does not allow
 * buffers over outside memory in this process); the bridge's page script pairs it with the
 * answer that names the same token. Only documents of the app's own origin receive anything. */

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#define APP_PREFIX "vellumtide-app://localhost/"
#define MESSAGE_NAME "vellumtide-bytes"

/* Deprecated for sites split across processes; app pages are one origin in one process. */
static WebKitFrame* main_frame(WebKitWebPage* page) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return frame;
}

/* Whether the document of `context` (a world of one frame) is a page of the app. Asked of the
 * document itself: the page's and the frame's addresses already name where a load is going, and
 * a load the host cancels at its answer never replaces the document. Location cannot be
 * redefined by the page's scripts. */
static gboolean is_app_context(JSCContext* context) {
    if (!context) return FALSE;
    JSCValue* href = jsc_context_evaluate(context, "location.href", -1);
    char* text = href && jsc_value_is_string(href) ? jsc_value_to_string(href) : NULL;
    const gboolean app = text && g_str_has_prefix(text, APP_PREFIX);
    g_free(text);
    if (href) g_object_unref(href);
    return app;
}

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer unused) {
    (void)unused;
    if (strcmp(webkit_user_message_get_name(message), MESSAGE_NAME) != 0) return FALSE;

    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")) || !fds ||
        g_unix_fd_list_get_length(fds) != 1)
        return TRUE;
    const char* token = NULL;
    guint64 size = 0;
    g_variant_get(parameters, "(&st)", &token, &size);

    WebKitFrame* frame = main_frame(page);
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!is_app_context(context)) {
        g_object_unref(context);
        return TRUE;
    }

    const int fd = g_unix_fd_list_get(fds, 0, NULL);
    void* data =
        fd >= 0 && size > 0 ? mmap(NULL, (gsize)size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (data == MAP_FAILED) data = NULL;

    char* make = g_strdup_printf("new ArrayBuffer(%" G_GUINT64_FORMAT ")", size);
    JSCValue* buffer = jsc_context_evaluate(context, make, -1);
    g_free(make);
    gsize capacity = 0;
    void* target = data && jsc_value_is_array_buffer(buffer)
                       ? jsc_value_array_buffer_get_data(buffer, &capacity)
                       : NULL;
    if (data) {
        if (target && capacity == size) memcpy(target, data, (gsize)size);
        munmap(data, (gsize)size);
    }
    // Whatever happened, the page hears about this token: the bytes, or null when they could
    // not be read, so the call fails instead of waiting for ever.
    const gboolean whole = target && capacity == size;
    JSCValue* receive = jsc_context_get_value(context, "__vellumtide_bytes");
    if (jsc_value_is_function(receive)) {
        JSCValue* nothing = jsc_value_new_null(context);
        JSCValue* result = jsc_value_function_call(receive, G_TYPE_STRING, token, JSC_TYPE_VALUE,
                                                   whole ? buffer : nothing, G_TYPE_NONE);
        if (result) g_object_unref(result);
        g_object_unref(nothing);
    }
    g_object_unref(buffer);
    g_object_unref(receive);
    g_object_unref(context);
    return TRUE;
}

/* Calls. The main frame of an app page gets __vellumtide_post(message, resolve, reject) in its
 * own world; each call goes to the host as a "vellumtide-call" message and its answer settles
 * the page's promise. Frames, and documents of any other origin, never get the function, and a
 * call is refused if the main frame has left the app's origin since. */
typedef struct {
    JSCValue* resolve;
    JSCValue* reject;
} PendingCall;

static gboolean is_app_document(WebKitFrame* frame) {
    const char* uri = webkit_frame_get_uri(frame);
    return uri && g_str_has_prefix(uri, APP_PREFIX);
}

static void settle(PendingCall* call, gboolean ok, const char* text) {
    JSCValue* result = jsc_value_function_call(ok ? call->resolve : call->reject, G_TYPE_STRING,
                                               text, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(call->resolve);
    g_object_unref(call->reject);
    g_free(call);
}

static void on_answer(GObject* source, GAsyncResult* result, gpointer user_data) {
    PendingCall* call = user_data;
    GError* error = NULL;
    WebKitUserMessage* answer =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!answer) {
        settle(call, FALSE, error ? error->message : "Vellumtide did not answer.");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    const char* text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(parameters, NULL)
                           : "!Vellumtide did not answer.";
    if (text[0] == '!')
        settle(call, FALSE, text + 1);
    else
        settle(call, TRUE, text);
    g_object_unref(answer);
}

static void post(const char* message, JSCValue* resolve, JSCValue* reject, gpointer user_data) {
    WebKitWebPage* page = user_data;
    if (!message || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
    PendingCall* call = g_new0(PendingCall, 1);
    call->resolve = g_object_ref(resolve);
    call->reject = g_object_ref(reject);
    if (!is_app_context(jsc_context_get_current())) {
        settle(call, FALSE, "This page may not call Vellumtide.");
        return;
    }
    WebKitUserMessage* request =
        webkit_user_message_new("vellumtide-call", g_variant_new_string(message));
    webkit_web_page_send_message_to_view(page, request, NULL, on_answer, call);
}

/* Frames of other origins. The engine does not tell the host which frame asks for a device or
 * opens an address, so the host hears of every document here that is not the app's own, before
 * its first script runs; the host then lends that page's requests none of the app's standing
 * grants. A frame of the app's origin that another origin has navigated counts as another: its
 * address says whose it is. */
static void report_outside_document(WebKitWebPage* page) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new("vellumtide-outside-frame", NULL), NULL, NULL, NULL);
}

static void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer unused) {
    (void)unused;
    if (!is_app_document(frame)) {
        report_outside_document(page);
        return;
    }
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function =
        jsc_value_new_function(context, "__vellumtide_post", G_CALLBACK(post), page, NULL,
                               G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__vellumtide_post", function);
    g_object_unref(function);
    g_object_unref(context);
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
    (void)extension;
    (void)unused;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_cleared), NULL);
}
