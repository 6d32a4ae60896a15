/* The peer for bench/startup.py: the least a WebKitGTK host can be. One window holding one web
 * view with the same cache model as the program, shown when its first page load finishes, as
 * the program reveals its main window; the page is a few lines of inline HTML. What the
 * program costs beyond this, in start time and idle memory, is its own. */

#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>peer</title></head>"
    "<body style='background:#0b0f1a;color:#e6e8ef;font:16px sans-serif'>"
    "<h1>Peer</h1><p>A bare web view.</p></body></html>";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED) gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "vt-bench-peer");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");

    gtk_main();
    return 0;
}
