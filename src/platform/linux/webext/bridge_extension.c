/* Runs inside WebKit's web process: carries the page's command calls to the host, and hands
 * raw command answers to the page as ArrayBuffers.
 *
 * The host's answer lies in a memory file of its own, and the page gets a "vellumtide-bytes"
 * message carrying the file (read-only, sealed against any writer but the host) and the answer's
 * one-time token. Here the file is mapped, copy-on-write, straight into the memory of a new
 * ArrayBuffer of the page's own world, so the page reads the host's pages and nothing is copied.
 * The engine keeps array buffers in a cage of its own and ends this process if a buffer points
 * outside it: the pages are reserved through the engine's own allocator for the cage, mapped
 * over, and given back (zeroed, as they came) when the page's last reference to the buffer is
 * collected. Where that allocator is not there, or the mapping fails, the bytes are read from
 * the file once into a new ArrayBuffer instead. The bridge's page script pairs the buffer with
 * the answer that names the same token. Only documents of the app's own origin receive anything.
 *
 * The host reuses its memory files for later answers, so it must hear when this process no
 * longer maps one: pages the page has not written show the file's current contents. Once the
 * mapping is undone (or the bytes were copied, or refused), the host gets the token back in a
 * "vellumtide-bytes-released" message, and only then writes that file again. */

#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#define APP_PREFIX "vellumtide-app://localhost/"
#define MESSAGE_NAME "vellumtide-bytes"
#define RELEASED_NAME "vellumtide-bytes-released"

static WebKitWebExtension* g_extension; /* set once, at initialization */

/* Tells the host that this process no longer maps the file lent under `token` (owned, freed
 * here). Main thread only. */
static void report_released(char* token) {
    webkit_web_extension_send_message_to_context(
        g_extension, webkit_user_message_new(RELEASED_NAME, g_variant_new_string(token)), NULL,
        NULL, NULL);
    g_free(token);
}

static gboolean report_released_later(gpointer token) {
    report_released(token);
    return G_SOURCE_REMOVE;
}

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

/* The engine's allocator for its cage of array buffers' memory (JavaScriptCore's own exports,
 * looked up at run time: a build of the engine without them leaves the copying path). */
enum { CAGE_PRIMITIVE = 0 }; /* the cage of primitive (byte) data */
typedef void* (*CagePagesFn)(int kind, size_t size);
typedef void (*CageFreeFn)(int kind, void* base, size_t size);
typedef void* (*CageBaseFn)(int kind);
typedef size_t (*CageSizeFn)(int kind);
static struct {
    gboolean looked_up;
    CagePagesFn pages;
    CageFreeFn free;
    CageBaseFn base;
    CageSizeFn size;
} g_cage;

static void look_up_cage(void) {
    if (g_cage.looked_up) return;
    g_cage.looked_up = TRUE;
    /* Set to 1 in the environment to hand every raw answer over as a copy. */
    const char* copy = g_getenv("VELLUMTIDE_BYTES_COPY");
    if (copy && strcmp(copy, "1") == 0) return;
    g_cage.pages =
        (CagePagesFn)dlsym(RTLD_DEFAULT, "_ZN8Gigacage29tryAllocateZeroedVirtualPagesENS_4KindEm");
    g_cage.free = (CageFreeFn)dlsym(RTLD_DEFAULT, "_ZN8Gigacage16freeVirtualPagesENS_4KindEPvm");
    g_cage.base = (CageBaseFn)dlsym(RTLD_DEFAULT, "_ZN8Gigacage9allocBaseENS_4KindE");
    g_cage.size = (CageSizeFn)dlsym(RTLD_DEFAULT, "_ZN8Gigacage4sizeENS_4KindE");
    if (!g_cage.pages || !g_cage.free || !g_cage.base || !g_cage.size) g_cage.pages = NULL;
}

typedef struct {
    void* base;
    size_t length; /* whole pages */
    char* token;   /* the host's name for the file */
} CagedMapping;

/* Called by the engine once the page's buffer is collected, on whatever thread sweeps it: the
 * file's pages are replaced by zeroed anonymous ones, as the allocator handed them out, and the
 * range goes back to it; then the host hears, from the main thread, that the file is free. */
static void release_mapping(gpointer data) {
    CagedMapping* mapping = data;
    void* again = mmap(mapping->base, mapping->length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (again == MAP_FAILED) abort(); /* the range would hold stale bytes: never hand it back */
    g_cage.free(CAGE_PRIMITIVE, mapping->base, mapping->length);
    g_idle_add_full(G_PRIORITY_DEFAULT, report_released_later, mapping->token, NULL);
    g_free(mapping);
}

/* The file's bytes as a new ArrayBuffer over its own pages, or NULL where that cannot be. */
static JSCValue* map_into_buffer(JSCContext* context, int fd, gsize size, const char* token) {
    look_up_cage();
    if (!g_cage.pages) return NULL;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (size > SIZE_MAX - page) return NULL;
    const size_t length = (size + page - 1) / page * page;
    void* base = g_cage.pages(CAGE_PRIMITIVE, length);
    if (!base) return NULL;
    /* Only memory inside the cage (or no cage at all) may become a buffer. */
    const uintptr_t cage = (uintptr_t)g_cage.base(CAGE_PRIMITIVE);
    const uintptr_t at = (uintptr_t)base;
    const gboolean inside = !cage || (at >= cage && at - cage < g_cage.size(CAGE_PRIMITIVE) &&
                                      g_cage.size(CAGE_PRIMITIVE) - (at - cage) >= length);
    /* Private: the page may write to its array, and its writes stay its own. The host does not
     * write the file again before it is told the mapping is undone. */
    if (!inside ||
        mmap(base, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        if (inside && mmap(base, length, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            abort();
        g_cage.free(CAGE_PRIMITIVE, base, length);
        return NULL;
    }
    CagedMapping* mapping = g_new(CagedMapping, 1);
    mapping->base = base;
    mapping->length = length;
    mapping->token = g_strdup(token);
    return jsc_value_new_array_buffer(context, base, size, release_mapping, mapping);
}

/* The file's bytes copied once into a new ArrayBuffer, or NULL. */
static JSCValue* copy_into_buffer(JSCContext* context, int fd, gsize size) {
    char* make = g_strdup_printf("new ArrayBuffer(%" G_GSIZE_FORMAT ")", size);
    JSCValue* buffer = jsc_context_evaluate(context, make, -1);
    g_free(make);
    gsize capacity = 0;
    char* target = buffer && jsc_value_is_array_buffer(buffer)
                       ? jsc_value_array_buffer_get_data(buffer, &capacity)
                       : NULL;
    gsize done = 0;
    while (target && capacity == size && done < size) {
        const ssize_t n = pread(fd, target + done, size - done, (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (gsize)n;
    }
    if (done == size && capacity == size) return buffer;
    if (buffer) g_object_unref(buffer);
    return NULL;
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
        report_released(g_strdup(token));
        return TRUE;
    }

    const int fd = g_unix_fd_list_get(fds, 0, NULL);
    JSCValue* buffer = NULL;
    gboolean mapped = FALSE;
    /* The file must hold the whole answer (it may hold more): a mapping past its end would
     * fault. */
    struct stat status;
    if (fd >= 0 && size > 0 && size <= G_MAXSIZE && fstat(fd, &status) == 0 &&
        status.st_size >= 0 && (guint64)status.st_size >= size) {
        buffer = map_into_buffer(context, fd, (gsize)size, token);
        mapped = buffer != NULL;
        if (!buffer) buffer = copy_into_buffer(context, fd, (gsize)size);
    }
    if (fd >= 0) close(fd);
    /* A mapped buffer gives the file back when it is collected; otherwise nothing here holds it. */
    if (!mapped) report_released(g_strdup(token));

    // Whatever happened, the page hears about this token: the bytes, or null when they could
    // not be read, so the call fails instead of waiting for ever.
    JSCValue* receive = jsc_context_get_value(context, "__vellumtide_bytes");
    if (jsc_value_is_function(receive)) {
        JSCValue* nothing = jsc_value_new_null(context);
        JSCValue* result = jsc_value_function_call(receive, G_TYPE_STRING, token, JSC_TYPE_VALUE,
                                                   buffer ? buffer : nothing, G_TYPE_NONE);
        if (result) g_object_unref(result);
        g_object_unref(nothing);
    }
    if (buffer) g_object_unref(buffer);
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

/* Whether the page's script now running may call. The app document of the main frame was
 * marked when its window object was made (a window's document, and with it its origin, stays
 * the same for the window's life), so its calls need no question to the document; any other
 * caller, such as a frame of the app's origin, is asked as the bytes are. */
static const char* const APP_CONTEXT_MARK = "vellumtide-app-document";

static gboolean is_calling_context(JSCContext* context) {
    return context &&
           (g_object_get_data(G_OBJECT(context), APP_CONTEXT_MARK) || is_app_context(context));
}

static void post(const char* message, JSCValue* resolve, JSCValue* reject, gpointer user_data) {
    WebKitWebPage* page = user_data;
    if (!message || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
    PendingCall* call = g_new0(PendingCall, 1);
    call->resolve = g_object_ref(resolve);
    call->reject = g_object_ref(reject);
    if (!is_calling_context(jsc_context_get_current())) {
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
    /* Kept with the page until its next window, so the same context (and its mark) answers the
     * window's calls. */
    g_object_set_data(G_OBJECT(context), APP_CONTEXT_MARK, GINT_TO_POINTER(1));
    g_object_set_data_full(G_OBJECT(page), "vellumtide-main-context", g_object_ref(context),
                           g_object_unref);
    JSCValue* function =
        jsc_value_new_function(context, "__vellumtide_post", G_CALLBACK(post), page, NULL,
                               G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__vellumtide_post", function);
    g_object_unref(function);
    g_object_unref(context);
}

/* The heap's free pages go back to the system once the app's pages have loaded and settled:
 * start-up (parsing, styles, fonts, the first layouts) leaves much of the C heap free, and
 * nothing here would return it. Each load of an app document starts the wait again. */
#define SETTLE_SECONDS 2
static guint g_trim_source = 0;

static gboolean trim_heap(gpointer unused) {
    (void)unused;
    g_trim_source = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

static void on_document_loaded(WebKitWebPage* page, gpointer unused) {
    (void)unused;
    if (!is_app_document(main_frame(page))) return;
    if (g_trim_source) g_source_remove(g_trim_source);
    g_trim_source = g_timeout_add_seconds(SETTLE_SECONDS, trim_heap, NULL);
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
    (void)extension;
    (void)unused;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
    g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_cleared), NULL);
}
