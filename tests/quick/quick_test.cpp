// The quick-add commands as the box and the main window call them, and where the box goes.
// The real windows and key grabs are in tests/e2e/quick_e2e_test.cpp; here the box is a flag
// and the shortcut service one that refuses the keys "another app" holds.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/host.h"
#include "test_page.h"
#include "wait.h"

namespace vt::quick {
namespace {

using test_support::TestPage;

// The box is 620x148 times the scale. It is centred across, and its middle lies a third of the way
// down: for 1920x1080, x = (1920 - 620) / 2 = 650 and y = 1080 / 3 - 148 / 2 = 286. The area's own
// origin is then added.
TEST(QuickPlacement, CentresOnTheWorkAreaAThirdOfTheWayDown) {
    struct Case {
        platform::WorkArea area;
        BoxPlace expected;
    };
    // Only the top edge is clamped. An area 617 wide gives x = -3 / 2 = -1, left of the area,
    // while a height of 150 would give 50 - 74 = -24 and is held at the area's top. With a height
    // of 225 the offset is 75 - 74 = 1, the first row past the clamp.
    const Case cases[] = {
        // One 1920x1080 monitor, panel-free.
        {{0, 0, 1920, 1080, 1}, {650, 286, 620, 148}},
        // A panel of 32 px at the top.
        {{0, 32, 1920, 1048, 1}, {650, 307, 620, 148}},
        // The second of two monitors side by side, with a dock on its left.
        {{1920 + 64, 0, 2560 - 64, 1440, 1}, {1920 + 64 + (2496 - 620) / 2, 406, 620, 148}},
        // Scale 2: physical size 1240x296.
        {{0, 0, 3840, 2160, 2}, {1300, 572, 1240, 296}},
        {{3840, 0, 3840, 2160, 2}, {5140, 572, 1240, 296}},
        // A monitor above the primary one (negative coordinates).
        {{0, -1080, 1920, 1080, 1}, {650, -794, 620, 148}},
        // An odd width: integer division truncates toward zero, also below zero.
        {{-1921, 0, 1921, 1080, 1}, {-1921 + 650, 286, 620, 148}},
        {{0, 0, 619, 1080, 1}, {0, 286, 620, 148}},
        {{0, 0, 617, 1080, 1}, {-1, 286, 620, 148}},
        // Too short for a third: never above the work area's top.
        {{0, 100, 800, 150, 1}, {90, 100, 620, 148}},
        {{0, 100, 800, 0, 1}, {90, 100, 620, 148}},
        {{0, 100, 800, 222, 1}, {90, 100, 620, 148}},
        {{0, 100, 800, 225, 1}, {90, 101, 620, 148}},
        // Extremes stay inside 32 bits.
        {{2147483000, 2147483000, 1000, 1000, 1}, {2147483000 + 190, 2147483000 + 259, 620, 148}},
        {{0, 0, 1000, 1000, 100000000}, {(1000 - 2147483647) / 2, 0, 2147483647, 2147483647}},
    };
    for (const auto& c : cases) {
        const BoxPlace got = place_box(c.area);
        EXPECT_EQ(got, c.expected) << c.area.x << "," << c.area.y << " " << c.area.width << "x"
                                   << c.area.height << " @" << c.area.scale << " -> " << got.x
                                   << "," << got.y << " " << got.width << "x" << got.height;
    }
}

// Refuses what another app "holds"; records what it holds itself.
class Shortcuts final : public platform::GlobalShortcuts {
public:
    // Compared with the exact text given to add, so an entry must be spelled as the command passes
    // it on, with the outer spaces already cut.
    std::set<std::string> held_elsewhere;
    std::map<std::string, std::function<void()>> ours;
    // The real parser runs first, so a text such as "Ctrl+Nope" fails with the parser's own
    // message and never reaches the held check. Adding a text already in the map replaces its
    // handler and succeeds.
    core::Result<void> add(const std::string& text, std::function<void()> on_press) override {
        auto parsed = platform::parse_accelerator(text);
        if (!parsed) return std::unexpected(parsed.error());
        if (held_elsewhere.contains(text)) return core::fail("the X server refused the key grab");
        ours[text] = std::move(on_press);
        return {};
    }
    // Removing a text that is not held does nothing.
    void remove(const std::string& text) override { ours.erase(text); }
};

// A real host whose quick-add hooks are replaced by flags and records that the tests set and read.
// The hooks capture this, so a Bench has to stay where it was built and must not be copied or
// moved.
struct Bench {
    app::Host host{app::Settings{
        .dirs = core::app_dirs_under("/nonexistent"), .worker_threads = 1, .blocking_threads = 1}};
    Shortcuts shortcuts;
    bool main_open = true;
    bool box_open = true;
    bool box_visible = false;
    // Keeps the place from the latest show; hiding does not clear it.
    std::optional<BoxPlace> shown_at;
    std::optional<platform::WorkArea> pointer_area;
    std::mutex seen_lock;
    std::vector<std::string> seen;  // "event payload"

    Bench() {
        // Runs each UI task at once on the thread that posts it, so the tests need no UI loop.
        core::set_ui_poster([](core::UiTask task) { task(); });
        Env& env = host.quick();
        env.shortcuts = &shortcuts;
        // Answers for the two known labels from their flags; another label counts as a missing
        // window.
        env.window_exists = [this](std::string_view label) {
            return label == "main" ? main_open : label == "quick-add" ? box_open : false;
        };
        env.box_visible = [this] { return box_visible; };
        env.hide_box = [this] { box_visible = false; };
        env.show_box = [this](std::optional<BoxPlace> place) {
            box_visible = true;
            shown_at = place;
        };
        env.pointer_work_area = [this] { return pointer_area; };
        // Stores each event as its name, a space and its JSON, the form the tables compare with.
        // The lock is there because commands may run on the host's own threads.
        host.events().set_observer([this](const std::string& name, const json::value& payload) {
            std::lock_guard guard(seen_lock);
            seen.push_back(name + " " + json::serialize(payload));
        });
    }

    // Sends one command as if the page in the given window had called it and waits for the answer.
    // The window label matters, since the same command is allowed from one window and refused from
    // the other. The args must be valid JSON, or json::parse throws.
    std::string call(const std::string& window, std::string name, const std::string& args) {
        auto page = std::make_shared<TestPage>(window);
        std::promise<std::string> answer;
        auto future = answer.get_future();
        host.dispatcher().dispatch(
            page, bridge::Invocation{std::move(name), json::parse(args)},
            [&answer](core::Result<bridge::Answer> r) {
                // Success and failure are folded into one string, so a table needs a single
                // expected answer. A command with nothing to return reads "null", and an error
                // reads "ERR " and its text.
                answer.set_value(r ? json::serialize(std::get<json::value>(*r))
                                   : "ERR " + r.error().text);
            });
        // The wait is bounded: a command that never answers yields a text no case expects, and the
        // test fails without hanging.
        return test_support::get_within(future, "the answer").value_or("NO ANSWER");
    }
};

// The rows cover trimming, the cut to 300 characters, which window may call which command, and
// which error wins when several apply. An error row expects no event, so a refused submission must
// not reach the main window.
TEST(QuickCommands, SubmitResultAndHideAnswerWithTheirTexts) {
    Bench bench;
    const std::string four_hundred(400, 'a');
    const std::string three_hundred(300, 'a');
    // 301 two-byte characters: cut by characters, not bytes.
    std::string accents;
    // Each é takes two bytes in UTF-8, so the input is 602 bytes long. The first 300 characters
    // are 600 bytes, hence the substr(0, 600) in the expected event; a cut at 300 bytes would
    // leave only 150 characters.
    for (int i = 0; i < 301; ++i) accents += "é";
    struct Case {
        bool main_open;
        bool box_open;
        const char* window;
        const char* command;
        std::string args;
        std::string answer;
        std::string event;  // "" when none
    };
    const Case cases[] = {
        {true, true, "quick-add", "quick_add_submit",
         R"({"id":"1","text":"  milk \n","kind":"task"})", "null",
         R"(quick-add {"id":"1","text":"milk","kind":"task"})"},
        {true, true, "quick-add", "quick_add_submit",
         R"({"id":"2","text":")" + four_hundred + R"(","kind":"habit"})", "null",
         R"(quick-add {"id":"2","text":")" + three_hundred + R"(","kind":"habit"})"},
        {true, true, "quick-add", "quick_add_submit",
         R"({"id":"3","text":")" + accents + R"(","kind":"meal"})", "null",
         R"(quick-add {"id":"3","text":")" + accents.substr(0, 600) + R"(","kind":"meal"})"},
        // The host does not interpret the kind.
        {true, true, "quick-add", "quick_add_submit", R"({"id":"","text":"x","kind":"🙂"})",
         "null", R"(quick-add {"id":"","text":"x","kind":"🙂"})"},
        {true, true, "quick-add", "quick_add_submit", R"({"id":"4","text":"   ","kind":"task"})",
         "ERR Nothing to add.", ""},
        {true, true, "quick-add", "quick_add_submit",
         R"({"id":"4","text":"\u3000\u00a0\t","kind":"task"})", "ERR Nothing to add.", ""},
        {true, true, "quick-add", "quick_add_submit", R"({"id":"4","text":"","kind":"task"})",
         "ERR Nothing to add.", ""},
        {false, true, "quick-add", "quick_add_submit", R"({"id":"5","text":"milk","kind":"task"})",
         "ERR Vellumtide is not open.", ""},
        // Spaces first: "Nothing to add." wins over a missing main window.
        {false, true, "quick-add", "quick_add_submit", R"({"id":"5","text":" ","kind":"task"})",
         "ERR Nothing to add.", ""},
        {true, true, "main", "quick_add_submit", R"({"id":"6","text":"milk","kind":"task"})",
         "ERR Command quick_add_submit not allowed by ACL", ""},
        {true, true, "quick-add", "quick_add_submit", R"({"id":"6","text":"milk"})",
         "ERR command quick_add_submit missing required key kind", ""},
        {true, true, "main", "quick_add_result", R"({"id":"1","ok":true,"message":"Added"})",
         "null", R"(quick-add-result {"id":"1","ok":true,"message":"Added"})"},
        {true, false, "main", "quick_add_result", R"({"id":"1","ok":false,"message":"No"})",
         "ERR The quick add box is gone.", ""},
        {true, true, "quick-add", "quick_add_result", R"({"id":"1","ok":true,"message":""})",
         "ERR Command quick_add_result not allowed by ACL", ""},
        {true, true, "main", "quick_add_result", R"({"id":"1","ok":"yes","message":""})",
         "ERR invalid args `ok` for command `quick_add_result`: invalid type: string \"yes\", "
         "expected a boolean",
         ""},
        {true, true, "quick-add", "quick_add_hide", "{}", "null", ""},
        {true, false, "quick-add", "quick_add_hide", "{}", "null", ""},
        {true, true, "main", "quick_add_hide", "{}",
         "ERR Command quick_add_hide not allowed by ACL", ""},
    };
    // All rows share one bench, so the flags and the recorded events are set afresh before each
    // call. Otherwise a closed window or an event from one row would carry over into the next.
    for (const auto& c : cases) {
        bench.main_open = c.main_open;
        bench.box_open = c.box_open;
        bench.box_visible = true;
        bench.seen.clear();
        EXPECT_EQ(bench.call(c.window, c.command, c.args), c.answer) << c.command << c.args;
        // The whole list is compared, so an event sent twice fails as surely as a missing one.
        const std::vector<std::string> expected_events =
            c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event};
        EXPECT_EQ(bench.seen, expected_events) << c.command << c.args;
    }
    // The table checks only what quick_add_hide answers. Here the flag is raised first, so that
    // the call itself must lower it; null arguments are accepted as well as an empty object.
    bench.box_open = true;
    bench.box_visible = true;
    EXPECT_EQ(bench.call("quick-add", "quick_add_hide", "null"), "null");
    EXPECT_FALSE(bench.box_visible);
}

// The steps build on each other: each starts with the shortcut the previous one left, so their
// order matters. A missing key, null and blank text all clear the shortcut. A refused one is still
// a normal answer, with the reason in "error" and the shortcut in force in "shortcut"; only an
// argument of the wrong type is an ERR.
TEST(QuickCommands, ShortcutChangesKeepTheLastWorkingOne) {
    Bench bench;
    // Taken for the whole test, so it is refused both while Ctrl+Alt+K is in force, which then
    // stays, and later when there is none to fall back on.
    bench.shortcuts.held_elsewhere = {"Ctrl+Alt+T"};
    struct Step {
        const char* args;
        const char* answer;
        std::set<std::string> held;  // what the service holds for us afterwards
    };
    const Step steps[] = {
        {"{}", R"({"shortcut":null,"error":null})", {}},
        {R"({"shortcut":"  Ctrl+Alt+K\t"})",
         R"({"shortcut":"Ctrl+Alt+K","error":null})",
         {"Ctrl+Alt+K"}},
        {R"({"shortcut":"Ctrl+Alt+K"})",
         R"({"shortcut":"Ctrl+Alt+K","error":null})",
         {"Ctrl+Alt+K"}},
        {R"({"shortcut":"Ctrl+Alt+T"})",
         R"j({"shortcut":"Ctrl+Alt+K","error":"Ctrl+Alt+T could not be used: another app may hold it. (the X server refused the key grab)"})j",
         {"Ctrl+Alt+K"}},
        {R"({"shortcut":"Ctrl+Nope"})",
         R"j({"shortcut":"Ctrl+Alt+K","error":"Ctrl+Nope could not be used: another app may hold it. (unknown key name Nope)"})j",
         {"Ctrl+Alt+K"}},
        {R"({"shortcut":"Alt+Space"})", R"({"shortcut":"Alt+Space","error":null})", {"Alt+Space"}},
        {R"({"shortcut":"   "})", R"({"shortcut":null,"error":null})", {}},
        {R"({"shortcut":"Ctrl+Alt+T"})",
         R"j({"shortcut":null,"error":"Ctrl+Alt+T could not be used: another app may hold it. (the X server refused the key grab)"})j",
         {}},
        {R"({"shortcut":"Super+F5"})", R"({"shortcut":"Super+F5","error":null})", {"Super+F5"}},
        {R"({"shortcut":null})", R"({"shortcut":null,"error":null})", {}},
        {R"({"shortcut":7})",
         "ERR invalid args `shortcut` for command `quick_add_shortcut`: invalid type: integer "
         "`7`, expected a string",
         {}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(bench.call("main", "quick_add_shortcut", step.args), step.answer) << step.args;
        // Collects the texts held now. Comparing the full set also shows that the old shortcut was
        // let go: after Alt+Space is accepted, Ctrl+Alt+K must be gone.
        std::set<std::string> held;
        for (const auto& [text, handler] : bench.shortcuts.ours) held.insert(text);
        EXPECT_EQ(held, step.held) << step.args;
    }
    EXPECT_EQ(bench.call("quick-add", "quick_add_shortcut", "{}"),
              "ERR Command quick_add_shortcut not allowed by ACL");
}

TEST(QuickCommands, TheShortcutTogglesTheBoxWhereThePointerIs) {
    Bench bench;
    ASSERT_EQ(bench.call("main", "quick_add_shortcut", R"({"shortcut":"Ctrl+Alt+K"})"),
              R"({"shortcut":"Ctrl+Alt+K","error":null})");
    // Calls the handler the command registered, on the test's own thread; at throws if nothing was
    // registered under that text. UI tasks run at once here, so the flags can be checked right
    // after a press.
    auto press = [&] { bench.shortcuts.ours.at("Ctrl+Alt+K")(); };

    // The second of two monitors side by side: the box must land at 1920 + 650 and not on the
    // first one.
    bench.pointer_area = platform::WorkArea{1920, 0, 1920, 1080, 1};
    press();
    EXPECT_TRUE(bench.box_visible);
    EXPECT_EQ(bench.shown_at, (BoxPlace{1920 + 650, 286, 620, 148}));
    EXPECT_EQ(bench.seen, std::vector<std::string>{"quick-add-open null"});
    press();
    EXPECT_FALSE(bench.box_visible);
    // Hiding sends no event; the count stays at the one from opening.
    EXPECT_EQ(bench.seen.size(), 1u);

    // No monitor known: centred.
    bench.pointer_area.reset();
    press();
    EXPECT_TRUE(bench.box_visible);
    // The first press left a place here, so nullopt shows that this press passed none.
    EXPECT_EQ(bench.shown_at, std::nullopt);
    EXPECT_EQ(bench.seen.size(), 2u);

    // No box window: nothing at all.
    bench.box_visible = false;
    // The box is marked hidden as well as gone, so a press that ignored the missing window would
    // show it and fail the check below.
    bench.box_open = false;
    press();
    EXPECT_FALSE(bench.box_visible);
    EXPECT_EQ(bench.seen.size(), 2u);
}

}  // namespace
}  // namespace vt::quick
