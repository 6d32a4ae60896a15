/* The peer for bench/startup.py: the least a WebKitGTK host can be that shows the same page as
 * the program. One window holding one web view, shown when its first page load finishes, as
 * the program reveals its main window. It shows the program's own console (web/index.html with
 * its scripts, styles and icon), served from the source folder through a URL scheme of its own,
 * with what else decides the web process's cost set as the program sets it: the cache model and
 * the web-process sandbox (turned on where bubblewrap can make its namespaces, as the program
 * does). It has no bridge, no web process extension, no second view: what the program costs
 * beyond this, in start time and idle memory, is its host's.
 *
 * Usage: bench_peer_webview [WEB_FOLDER]   (default: the web/ folder of the source tree) */

#include <string.h>

#include <webkit2/webkit2.h>

static const char* g_folder = VT_PEER_WEB_DIR;

static const char* content_type(const char* path) {
    static const struct {
        const char* suffix;
        const char* type;
    } types[] = {{".html", "text/html; charset=utf-8"},
                 {".js", "text/javascript"},
                 {".css", "text/css"},
                 {".svg", "image/svg+xml"}};
    for (gsize i = 0; i < G_N_ELEMENTS(types); ++i)
        if (g_str_has_suffix(path, types[i].suffix)) return types[i].type;
    return "application/octet-stream";
}

/* Files of the folder, read on the UI thread (they are a few kilobytes). */
static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    gchar* file = NULL;
    gchar* bytes = NULL;
    gsize size = 0;
    if (!strstr(path, "..")) file = g_build_filename(g_folder, path, NULL);
    if (!file || !g_file_get_contents(file, &bytes, &size, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
    g_object_unref(stream);
    g_free(file);
}

/* As the program decides: bubblewrap and the D-Bus proxy installed, and bubblewrap able to make
 * the namespaces WebKit asks of it (WebKit ends the program otherwise). */
static gboolean sandbox_works(void) {
    gchar* proxy = g_find_program_in_path("xdg-dbus-proxy");
    gchar* bwrap = g_find_program_in_path("bwrap");
    gboolean works = FALSE;
    if (proxy && bwrap) {
        const char* argv[] = {
            bwrap,    "--unshare-pid", "--unshare-net", "--unshare-uts", "--ro-bind", "/",    "/",
            "--proc", "/proc",         "--dev",         "/dev",          "--",        "true", NULL};
        gint status = 0;
        works = g_spawn_sync(NULL, (gchar**)argv, NULL,
                             G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL,
                             NULL, NULL, &status, NULL) &&
                g_spawn_check_wait_status(status, NULL);
    }
    g_free(proxy);
    g_free(bwrap);
    return works;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED) gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    if (argc > 1) g_folder = argv[1];
    WebKitWebContext* context = webkit_web_context_get_default();
    if (sandbox_works()) webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "vt-peer", serve, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vt-peer");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vt-peer");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "vt-bench-peer");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vt-peer://localhost/index.html");

    gtk_main();
    return 0;
}
