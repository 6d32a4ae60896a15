// The main window's life and the edges of the web views in the real program: device requests
// answered by the user's grants or a question, outside links handed to the user's handlers,
// popups of the app, deep links (one through `gio open` and a second launch of the real
// program), and closing the main window with and without reasons to keep running.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/web_window.h"

#include "desktop_peers.h"
#include "page_driver.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::wait_for;
using e2e::write_file;

struct Shared {
    fs::path scratch;
    std::unique_ptr<app::Program> app;
};
Shared* g = nullptr;

// The question the program asks about a device, while one is open.
GtkDialog* open_question() {
    GList* all = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_DIALOG(l->data);
    }
    g_list_free(all);
    return found;
}

std::string text_of(GtkDialog* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

class LinksE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        auto scratch = e2e::start_scratch_session("vt-links-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        e2e::register_recorders(g->scratch);
        // `vellumtide:` links open the real program, which hands them to the one running here.
        write_file(g->scratch / "data" / "applications" / "vt-test-vellumtide.desktop",
                   "[Desktop Entry]\nType=Application\nName=Vellumtide under test\nExec=" +
                       std::string(VT_PROGRAM) + " %u\nMimeType=x-scheme-handler/vellumtide;\n");
        std::ofstream(g->scratch / "config" / "mimeapps.list", std::ios::app)
            << "x-scheme-handler/vellumtide=vt-test-vellumtide.desktop\n";
        g->app = std::make_unique<app::Program>(std::vector<std::string>{},
                                                app::ProgramOptions{.mock_capture_devices = true});
        ASSERT_TRUE(g->app->start());
    }
    static void TearDownTestSuite() {
        g->app.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
    void SetUp() override { ASSERT_TRUE(e2e::wait_for_app_page(main())); }

    static platform::WebWindow* main() { return g->app->main_window(); }
    static std::string invoke(const std::string& command, const std::string& args) {
        return e2e::invoke(main(), command, args);
    }
    // Loads `url` in the main window afresh and waits for the new page.
    static bool load(const std::string& url) {
        (void)e2e::eval(main(), "window.__stale = true; return 1");
        main()->load(url);
        return wait_for([] {
            return e2e::eval(main(),
                             "return !window.__stale && document.readyState === "
                             "'complete' && !!window.__VELLUMTIDE__") == "true";
        });
    }
};

// Each phase on a fresh page: the engine remembers a page's answers for as long as it lives.
TEST_F(LinksE2E, DeviceRequestsFollowTheGrantsAndAskTheUserOtherwise) {
    const std::string request =
        "try { const s = await navigator.mediaDevices.getUserMedia({%s: true}); "
        "s.getTracks().forEach(t => t.stop()); return 'granted'; } catch (e) { return e.name; }";
    const auto ask_for = [&](const char* kind) {
        char body[512];
        std::snprintf(body, sizeof body, request.c_str(), kind);
        return std::string(body);
    };

    ASSERT_TRUE(load(std::string(kMainUrl)));
    EXPECT_EQ(invoke("set_access", "{kind: 'microphone', allowed: false}"), "null");
    EXPECT_EQ(e2e::eval(main(), ask_for("audio")), "\"NotAllowedError\"");
    EXPECT_EQ(open_question(), nullptr);

    ASSERT_TRUE(load(std::string(kMainUrl)));
    EXPECT_EQ(invoke("set_access", "{kind: 'microphone', allowed: true}"), "null");
    EXPECT_EQ(e2e::eval(main(), ask_for("audio")), "\"granted\"");
    EXPECT_EQ(open_question(), nullptr);

    // Back to the question: refused, then (on a fresh page) allowed.
    for (const auto& [response, answer] : {std::pair{GTK_RESPONSE_REJECT, "\"NotAllowedError\""},
                                           {GTK_RESPONSE_ACCEPT, "\"granted\""}}) {
        ASSERT_TRUE(load(std::string(kMainUrl)));
        EXPECT_EQ(invoke("set_access", "{kind: 'microphone', allowed: null}"), "null");
        (void)e2e::eval(main(),
                        "window.__answer = (async () => {" + ask_for("audio") + "})(); return 1");
        GtkDialog* question = nullptr;
        ASSERT_TRUE(wait_for([&] { return (question = open_question()) != nullptr; }));
        EXPECT_EQ(text_of(question), "Allow Vellumtide to use your microphone?");
        gtk_dialog_response(question, response);
        EXPECT_EQ(e2e::eval(main(), "return await window.__answer"), answer);
    }

    // A grant for one device says nothing of another.
    ASSERT_TRUE(load(std::string(kMainUrl)));
    EXPECT_EQ(invoke("set_access", "{kind: 'microphone', allowed: false}"), "null");
    (void)e2e::eval(main(),
                    "window.__answer = (async () => {" + ask_for("video") + "})(); return 1");
    GtkDialog* question = nullptr;
    ASSERT_TRUE(wait_for([&] { return (question = open_question()) != nullptr; }));
    EXPECT_EQ(text_of(question), "Allow Vellumtide to use your camera?");
    gtk_dialog_response(question, GTK_RESPONSE_REJECT);
    EXPECT_EQ(e2e::eval(main(), "return await window.__answer"), "\"NotAllowedError\"");
}

TEST_F(LinksE2E, OutsideLinksOpenInTheUsersHandlersAndThePageStays) {
    ASSERT_TRUE(load(std::string(kMainUrl)));
    const std::string page = e2e::eval(main(), "return location.href");
    for (const char* href : {"https://example.com/pricing?plan=2#faq", "mailto:ada@example.com"}) {
        EXPECT_EQ(
            e2e::eval(main(), std::string("const a = document.createElement('a'); a.href = '") +
                                  href +
                                  "'; document.body.append(a); a.click(); a.remove(); "
                                  "return 1"),
            "1");
    }
    EXPECT_TRUE(wait_for([&] {
        return !read_file(e2e::recorder_log(g->scratch, "browser")).empty() &&
               !read_file(e2e::recorder_log(g->scratch, "mail")).empty();
    }));
    EXPECT_EQ(read_file(e2e::recorder_log(g->scratch, "browser")),
              "https://example.com/pricing?plan=2#faq\n");
    EXPECT_EQ(read_file(e2e::recorder_log(g->scratch, "mail")), "mailto:ada@example.com\n");
    EXPECT_EQ(e2e::eval(main(), "return location.href"), page);
}

TEST_F(LinksE2E, WindowOpenOfAnAppRouteOpensAPopupBesideTheMainWindow) {
    ASSERT_TRUE(wait_for([] { return main()->visible() && main()->frame().has_value(); }));
    EXPECT_EQ(e2e::eval(main(), "window.open('/settings/profile?tab=2#photo'); return 1"), "1");
    platform::WebWindow* popup = nullptr;
    ASSERT_TRUE(wait_for([&] { return (popup = g->app->windows().popup("win-1")) != nullptr; }));
    ASSERT_TRUE(e2e::wait_for_app_page(popup));
    EXPECT_EQ(e2e::eval(popup, "return location.pathname + location.search + location.hash"),
              "\"/settings/profile?tab=2\"");
    const auto main_frame = main()->frame();
    std::optional<platform::WindowFrame> frame;
    ASSERT_TRUE(wait_for([&] { return popup->visible() && (frame = popup->frame()); }));
    EXPECT_EQ(frame->x, main_frame->x + 32);
    EXPECT_EQ(frame->y, main_frame->y + 32);
    EXPECT_EQ(frame->width, main_frame->width);
    EXPECT_EQ(frame->height, main_frame->height);
    // The popup's own page can reach the host too.
    EXPECT_EQ(e2e::invoke(popup, "links_ready", "{on: false}"), "null");

    popup->request_close();
    EXPECT_TRUE(wait_for([] { return g->app->windows().popup("win-1") == nullptr; }));
}

TEST_F(LinksE2E, DeepLinksLoadTheRouteOrReachTheListeningApp) {
    // Not listening: the main window loads the route.
    ASSERT_TRUE(load(std::string(kMainUrl)));
    EXPECT_TRUE(
        g->app->windows().follow_links({"--background", "vellumtide://notes/42?tab=x#top"}));
    EXPECT_TRUE(wait_for([] {
        return e2e::eval(main(), "return location.href") ==
               "\"vellumtide-app://localhost/notes/42?tab=x#top\"";
    }));
    ASSERT_TRUE(e2e::wait_for_app_page(main()));

    // Listening: the link arrives as an event, here through the system's handler for the
    // scheme and a second launch of the program.
    EXPECT_EQ(e2e::eval(main(),
                        "window.__links = []; await __VELLUMTIDE__.listen('open-link', "
                        "e => window.__links.push(e.payload)); return 1"),
              "1");
    EXPECT_EQ(invoke("links_ready", "{on: true}"), "null");
    // The second launch waits for this program's UI loop to take its link: keep it turning.
    pid_t gio = -1;
    std::string program = "gio", verb = "open", link = "vellumtide://notes/42?tab=x#top";
    char* argv[] = {program.data(), verb.data(), link.data(), nullptr};
    ASSERT_EQ(::posix_spawnp(&gio, "gio", nullptr, nullptr, argv, environ), 0);
    int status = -1;
    EXPECT_TRUE(wait_for([&] { return ::waitpid(gio, &status, WNOHANG) == gio; }));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(wait_for([] { return e2e::eval(main(), "return window.__links.length") == "1"; }));
    EXPECT_EQ(e2e::eval(main(), "return window.__links[0]"),
              R"({"url":"vellumtide://notes/42?tab=x#top","path":"/notes/42?tab=x#top"})");
    EXPECT_EQ(e2e::eval(main(), "return location.pathname"), "\"/notes/42\"");

    // A page that starts loading stops listening until it says so again.
    ASSERT_TRUE(load(std::string(kMainUrl)));
    EXPECT_TRUE(g->app->windows().follow_links({"vellumtide:///inbox"}));
    EXPECT_TRUE(wait_for([] {
        return e2e::eval(main(), "return location.href") == "\"vellumtide-app://localhost/inbox\"";
    }));
}

// Last: it closes the main window for good and makes it again.
TEST_F(LinksE2E, ClosingHidesWhileTheAppHasReasonsAndTellsOnceOtherwiseTheWindowGoes) {
    write_file(g->scratch / "dunstrc", "[global]\n    monitor = 0\n    follow = none\n");
    e2e::Dunst dunst(g->scratch / "dunstrc");
    ASSERT_TRUE(wait_for([&] { return dunst.on_the_bus(); })) << "dunst never took the bus name";
    ASSERT_TRUE(wait_for([] { return main()->visible(); }));

    EXPECT_EQ(invoke("set_background", "{reason: 'agents', on: true}"), "null");
    main()->request_close();
    EXPECT_TRUE(wait_for([] { return !main()->visible(); }));
    std::vector<std::string> shown;
    EXPECT_TRUE(wait_for([&] { return !(shown = e2e::Dunst::history()).empty(); }));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Vellumtide|Vellumtide is still running|Your outside agents can still "
                         "reach Vellumtide on this computer. Quit from the Vellumtide icon in "
                         "the tray.",
                     }));

    // Again, with the reason turned off and on: hidden, no second notice.
    EXPECT_EQ(invoke("set_background", "{reason: 'agents', on: false}"), "null");
    EXPECT_EQ(invoke("set_background", "{reason: 'quickAdd', on: true}"), "null");
    EXPECT_EQ(invoke("set_background", "{reason: 'absent', on: false}"), "null");
    g->app->windows().open_main();
    ASSERT_TRUE(wait_for([] { return main()->visible(); }));
    main()->request_close();
    EXPECT_TRUE(wait_for([] { return !main()->visible(); }));
    EXPECT_EQ(e2e::Dunst::history().size(), 1u);
    ASSERT_NE(main(), nullptr);

    // No reasons: the window goes; the box stays, and opening the app makes it again.
    EXPECT_EQ(invoke("set_background", "{reason: 'quickAdd', on: false}"), "null");
    main()->request_close();
    EXPECT_TRUE(wait_for([] { return main() == nullptr; }));
    EXPECT_NE(g->app->quick_add_window(), nullptr);
    g->app->windows().open_main();
    ASSERT_TRUE(wait_for([] { return main() != nullptr && main()->visible(); }));
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_EQ(e2e::eval(main(), "return location.pathname"), "\"/index.html\"");
}

}  // namespace
}  // namespace vt::shell
