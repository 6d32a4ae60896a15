/* Runs inside WebKit's web process and hands raw command answers to the page as ArrayBuffers.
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

    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !g_str_has_prefix(uri, APP_PREFIX)) return TRUE;

    const int fd = g_unix_fd_list_get(fds, 0, NULL);
    void* data =
        fd >= 0 && size > 0 ? mmap(NULL, (gsize)size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (data == MAP_FAILED) data = NULL;

    JSCContext* context = webkit_frame_get_js_context(frame);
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

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
    (void)extension;
    (void)unused;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
