// The desktop's services as the real program reaches them: notifications shown by a real
// notification server (dunst on the test's private session bus), and links opened in handlers
// registered in the test's own XDG folders (small scripts that record their arguments).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/json.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

extern char** environ;

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = {}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (perms != fs::perms{}) fs::permissions(path, perms, fs::perm_options::add);
}

// Standard output of a short command, or "" when it could not run.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Turns the program's UI loop while waiting for something outside it, up to the deadline.
template <class F>
bool wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::ui_pump_until([] { return false; }, 100ms);
    }
    return true;
}

// A real notification server on the session bus for as long as the object lives.
class Dunst {
public:
    explicit Dunst(const fs::path& config) {
        std::string program = "dunst", flag = "-config", file = config.string();
        char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
        if (::posix_spawnp(&pid_, "dunst", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Dunst() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Dunst(const Dunst&) = delete;
    Dunst& operator=(const Dunst&) = delete;

    bool on_the_bus() const {
        return output_of(
                   "gdbus call --session --dest org.freedesktop.DBus --object-path / "
                   "--method org.freedesktop.DBus.NameHasOwner "
                   "org.freedesktop.Notifications 2>/dev/null")
            .starts_with("(true,)");
    }

    // "appname|summary|body" of every notification in dunst's history, oldest first. Shown
    // notifications are closed first so that they reach the history.
    static std::vector<std::string> history() {
        (void)output_of("dunstctl close-all");
        boost::system::error_code ec;
        const json::value got = json::parse(output_of("dunstctl history"), ec);
        std::vector<std::string> out;
        if (ec) return out;
        const auto* data = got.as_object().if_contains("data");
        if (!data || !data->is_array() || data->as_array().empty()) return out;
        for (const auto& n : data->as_array()[0].as_array()) {
            const auto text = [&](const char* key) {
                return std::string(n.at(key).at("data").as_string());
            };
            out.insert(out.begin(), text("appname") + "|" + text("summary") + "|" + text("body"));
        }
        return out;
    }

private:
    pid_t pid_ = -1;
};

// One program for the suite: GIO reads the XDG folders once per process.
struct Shared {
    fs::path scratch;
    std::unique_ptr<app::Program> app;
};
Shared* g = nullptr;

fs::path log(const std::string& name) {
    return g->scratch / ("opened-" + name);
}

// Handlers for web links, mail links, phone links, a custom scheme and plain text files: each
// appends its arguments, one a line, to a log of its own.
void register_recorders() {
    const fs::path apps = g->scratch / "data" / "applications";
    std::string defaults = "[Default Applications]\n";
    for (const auto& [name, types] : std::vector<std::pair<std::string, std::string>>{
             {"browser", "x-scheme-handler/http;x-scheme-handler/https;"},
             {"mail", "x-scheme-handler/mailto;"},
             {"custom", "x-scheme-handler/vtcustom;text/plain;x-scheme-handler/tel;"}}) {
        const fs::path script = g->scratch / ("record-" + name);
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log(name).string() + "'\n",
                   fs::perms::owner_exec);
        write_file(apps / ("vt-test-" + name + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=Recorder " + name +
                       "\nExec=" + script.string() + " %u\nMimeType=" + types + "\n");
        std::string rest = types;
        for (std::size_t at; (at = rest.find(';')) != std::string::npos; rest.erase(0, at + 1))
            defaults += rest.substr(0, at) + "=vt-test-" + name + ".desktop\n";
    }
    write_file(g->scratch / "config" / "mimeapps.list", defaults);
}

class DesktopE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        auto scratch = e2e::start_scratch_session("vt-desktop-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        register_recorders();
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
        return e2e::eval(main(), "try { return await __VELLUMTIDE__.invoke('" + command + "', " +
                                     args + "); } catch (e) { return 'ERR ' + e; }");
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
