// The desktop's services as the real program reaches them: notifications shown by a real
// notification server (dunst on the test's private session bus), and links opened in handlers
// registered in the test's own XDG folders (small scripts that record their arguments).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/json.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "desktop_peers.h"
#include "page_driver.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using e2e::Dunst;
using e2e::read_file;
using e2e::wait_for;
using e2e::write_file;

// One program for the suite: GIO reads the XDG folders once per process.
struct Shared {
    fs::path scratch;
    std::unique_ptr<app::Program> app;
};
Shared* g = nullptr;

fs::path log(const std::string& name) {
    return e2e::recorder_log(g->scratch, name);
}

class DesktopE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        auto scratch = e2e::start_scratch_session("vt-desktop-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        e2e::register_recorders(g->scratch);
        g->app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
        ASSERT_TRUE(g->app->start());
    }
    static void TearDownTestSuite() {
        g->app.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
    void SetUp() override { ASSERT_TRUE(e2e::wait_for_app_page(main())); }

    platform::WebWindow* main() { return g->app->main_window(); }
    std::string invoke(const std::string& command, const std::string& args) {
        return e2e::invoke(main(), command, args);
    }
};

// Before any notification server is on the bus.
TEST_F(DesktopE2E, NotifyingWithoutANotificationServerFailsWithTheBusText) {
    EXPECT_EQ(invoke("plugin:notification|notify", "{options: {title: 't', body: 'b'}}"),
              "\"ERR GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
              "org.freedesktop.Notifications was not provided by any .service files\"");
}

TEST_F(DesktopE2E, NotificationsAppearUnderTheProgramsName) {
    write_file(g->scratch / "dunstrc", "[global]\n    monitor = 0\n    follow = none\n");
    Dunst dunst(g->scratch / "dunstrc");
    ASSERT_TRUE(wait_for([&] { return dunst.on_the_bus(); })) << "dunst never took the bus name";

    EXPECT_EQ(invoke("plugin:notification|is_permission_granted", "{}"), "true");
    EXPECT_EQ(invoke("plugin:notification|request_permission", "{}"), "\"granted\"");

    const struct {
        const char* options;
        const char* answer;
    } cases[] = {
        {R"({title: 'Model ready', body: 'Qwen 7B finished downloading.'})", "null"},
        {R"({title: 'Only a title'})", "null"},
        {R"({title: 'Quotes ’ and <b>marks</b>', body: 'Line one\nline two'})", "null"},
        {R"({body: 'no title'})",
         "\"ERR invalid args `options` for command `plugin:notification|notify`: "
         "missing field `title`\""},
        {R"({title: 5})",
         "\"ERR invalid args `options` for command `plugin:notification|notify`: "
         "invalid type: integer `5`, expected a string\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("plugin:notification|notify", std::string("{options: ") + c.options + "}"),
                  c.answer)
            << c.options;
    }

    std::vector<std::string> shown;
    EXPECT_TRUE(wait_for([&] { return (shown = Dunst::history()).size() >= 3; }));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Vellumtide|Model ready|Qwen 7B finished downloading.",
                         "Vellumtide|Only a title|",
                         "Vellumtide|Quotes ’ and <b>marks</b>|Line one\nline two",
                     }));
}

TEST_F(DesktopE2E, TheOpenerOpensWebMailAndPhoneLinksOnly) {
    write_file(g->scratch / "notes.txt", "hello\n");
    const std::string page = e2e::eval(main(), "return location.href");
    const std::string refused = "\"ERR Vellumtide opens only web, mail and phone links.\"";
    const struct {
        std::string url;
        std::string answer;
    } cases[] = {
        {"file://" + (g->scratch / "notes.txt").string(), refused},
        {"FILE:" + (g->scratch / "notes.txt").string(), refused},
        {"vtcustom://run/this", refused},
        {"javascript:alert(1)", refused},
        {"vellumtide://notes/1", refused},
        {"not a link", refused},
        {"", refused},
        {"https://example.com/a b?q=1#top", "null"},
        {"mailto:ada@example.com?subject=Hi", "null"},
        {"tel:+15550100", "null"},
    };
    for (const auto& c : cases) {
        json::object args;
        args["url"] = c.url;
        EXPECT_EQ(invoke("plugin:opener|open_url", json::serialize(args)), c.answer) << c.url;
    }

    // The handlers run as processes of their own; each writes its line when it has started.
    EXPECT_TRUE(wait_for([&] {
        return !read_file(log("browser")).empty() && !read_file(log("mail")).empty() &&
               !read_file(log("custom")).empty();
    }));
    EXPECT_EQ(read_file(log("browser")), "https://example.com/a%20b?q=1#top\n");
    EXPECT_EQ(read_file(log("mail")), "mailto:ada@example.com?subject=Hi\n");
    // tel: reached its handler; the custom scheme and the text file never did.
    EXPECT_EQ(read_file(log("custom")), "tel:+15550100\n");
    // The page stays where it was.
    EXPECT_EQ(e2e::eval(main(), "return location.href"), page);
}

}  // namespace
}  // namespace vt::shell
