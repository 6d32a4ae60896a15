// Updates from the page of the real program: the page asks for a check against a release served
// on loopback the way the maker serves one, hears "update-ready", and the console's updates panel
// shows the status and offers "Install now"; installing from a copy that does not run from a
// per-user installation fails with its text and leaves nothing waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/program.h"
#include "core/json.h"
#include "platform/web_window.h"
#include "updates/updates.h"

#include "page_driver.h"
#include "serving_peer.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Listeners are registered before `update_check` is invoked, so an event sent during the check
// cannot be missed. `when` resolves on timeout too and never rejects: a condition that fails to
// come shows up as a wrong value in the answer rather than as a hang. `out.events` is the same
// array the listeners push to, so an event heard at any point before the return is in the answer
// as well.
constexpr const char* kCheck = R"JS(
  const api = window.__VELLUMTIDE__;
  // Resolves once test() holds, looked at again at every change under `node` (or every event),
  // or after 30 s.
  const watchers = [];
  const when = (test, node) => new Promise((resolve) => {
    const watch = node && new MutationObserver(() => test() && finish());
    const limit = setTimeout(() => finish(), 30000);
    const finish = () => { watch?.disconnect(); clearTimeout(limit); resolve(); };
    watch?.observe(node, { attributes: true, childList: true, characterData: true, subtree: true });
    if (!node) watchers.push(() => test() && finish());
    if (test()) finish();
  });
  const events = [];
  for (const name of ["update-unsigned", "update-ready", "update-refused"])
    await api.listen(name, ({ payload }) => {
      events.push([name, payload]);
      watchers.forEach((look) => look());
    });
  const out = {};
  out.before = await api.invoke("update_status");
  out.checked = await api.invoke("update_check");
  await when(() => events.length > 0);
  out.events = events;
  // The panel learns the status from the event: "Install now" shows.
  const panel = document.querySelector(".updates-panel");
  const install = [...panel.querySelectorAll("button")].find((b) => b.textContent === "Install now");
  await when(() => !install.hidden, panel);
  out.installShown = !install.hidden;
  out.rows = Object.fromEntries([...panel.querySelectorAll("dt")].map(
    (dt) => [dt.textContent, dt.nextElementSibling.textContent]));
  install.click();
  const state = panel.querySelector(".panel-head .count");
  await when(() => state.textContent.startsWith("This copy"), panel);
  out.installSaid = state.textContent;
  out.after = await api.invoke("update_status");
  out.again = await api.invoke("update_now").catch((e) => `ERR ${e}`);
  return out;
)JS";

// A release served on loopback as the maker serves one, and the real program started hidden with
// its updater pointed there; `packaged` stands for a copy that came with a system package.
struct UpdatesLab {
    // Filled while the lab is being constructed, and empty when no session could be started, which
    // `start` has to check before it builds paths from it.
    std::optional<fs::path> scratch = e2e::start_scratch_session("vt-updates-e2e");
    std::unique_ptr<e2e::ServingPeer> lab;
    std::unique_ptr<app::Program> app;

    // The order matters: the program stops before the peer it fetches from, and the folder goes
    // last because the peer was given a path inside it. The resets are explicit because members
    // are destroyed only after this body, which would be too late for `remove_all`.
    ~UpdatesLab() {
        app.reset();
        lab.reset();
        // With an error code `remove_all` reports a failed deletion here instead of throwing a
        // filesystem error, which would end the process from inside a destructor.
        std::error_code ignored;
        if (scratch) fs::remove_all(*scratch, ignored);
    }

    // The main window once its page is up; fails the test and answers null otherwise.
    platform::WebWindow* start(bool packaged) {
        if (!scratch) {
            // ADD_FAILURE with a return, here and below, because gtest's ASSERT macros return
            // nothing and cannot be used in a function that answers a pointer.
            ADD_FAILURE() << "no display";
            return nullptr;
        }
        lab = std::make_unique<e2e::ServingPeer>(
            std::vector<std::string>{"python3", VT_RELEASE_LAB, VT_SOURCE_DIR,
                                     (*scratch / "lab").string()},
            240s);
        const json::value said = lab->said();
        // Two ways to fail: the answer is no JSON object at all, or it is one that carries
        // "error". The raw line is printed in both cases.
        if (!said.is_object() || said.as_object().contains("error")) {
            ADD_FAILURE() << "the release peer did not start: " << lab->line();
            return nullptr;
        }
        const json::object release = said.as_object();
        // Holds its own copy of the release, so the settings callback below depends on no local of
        // `start`, whenever the program calls it. `at` throws if the peer left a key out.
        const auto text = [release](const char* key) {
            return std::string(release.at(key).as_string());
        };
        app::Program::Options options;
        options.customise_settings = [text, release, packaged](app::Settings& settings) {
            updates::Settings& u = settings.updates;
            u.feeds = {text("feed")};
            u.manifests.origins = {text("origin")};
            // One CA file serves both the manifests and the updater's own `ca_file`.
            u.manifests.ca_file = u.ca_file = text("ca");
            u.update_key = text("updateKey");
            const json::array& keys = release.at("releaseKeys").as_array();
            // The peer must list at least three keys; the first three are taken in its order.
            u.keys = {std::string(keys[0].as_string()), std::string(keys[1].as_string()),
                      std::string(keys[2].as_string())};
            // An hour is well past the 180 s a script gets. An earlier check by the program itself
            // could fill `available` before the page reads its "before" status, or add an event to
            // the list.
            u.first_wait = 1h;  // only the page's check
            u.packaged = packaged;
        };
        // Built only after the peer has answered, since the settings are made of its values.
        app = std::make_unique<app::Program>(std::vector<std::string>{"--background"}, options);
        if (!app->start()) {
            ADD_FAILURE() << "the program did not start";
            return nullptr;
        }
        platform::WebWindow* main = app->main_window();
        if (!e2e::wait_for_app_page(main)) {
            ADD_FAILURE() << "the page never loaded";
            return nullptr;
        }
        // The window comes from `app`, so the pointer is good only as long as this lab lives.
        return main;
    }
};

TEST(UpdatesE2E, APageChecksHearsTheUpdateAndThePanelOffersIt) {
    UpdatesLab lab;
    platform::WebWindow* main = lab.start(false);
    // `start` has already recorded why it failed; this stops the body before a null window reaches
    // `eval`.
    ASSERT_TRUE(main);

    // The script's three waits take at most 3 × 30 s = 90 s, which leaves the other half of the
    // limit for the bridge calls.
    const std::string answer = e2e::eval(main, kCheck, 180s);
    // Parsing with an error code lets an answer that is not JSON fail the assertion below with its
    // text shown, instead of throwing.
    boost::system::error_code ec;
    const json::value parsed = json::parse(answer, ec);
    ASSERT_TRUE(!ec && parsed.is_object()) << answer;
    const json::object& out = parsed.get_object();

    // These comparisons are of serialized text, so the order of the fields counts, and a field
    // added to the status has to be added here too.
    EXPECT_EQ(json::serialize(out.at("before")),
              R"({"enabled":true,"available":null,"ready":false,"checking":false,)"
              R"("error":null,"warning":null,"packaged":false})");
    EXPECT_EQ(json::serialize(out.at("checked")),
              R"({"enabled":true,"available":"1.7.0","ready":true,"checking":false,)"
              R"("error":null,"warning":null,"packaged":false})");
    // The whole list is compared: a second "update-ready", or an unsigned or refused event beside
    // it, fails the test.
    EXPECT_EQ(json::serialize(out.at("events")), R"([["update-ready",{"version":"1.7.0"}]])");
    EXPECT_EQ(json::serialize(out.at("installShown")), "true");
    // Rows are read as page text, so true is the string "true" and a null error or warning appears
    // as a dash.
    EXPECT_EQ(json::serialize(out.at("rows")),
              R"({"available":"1.7.0","ready":"true","checking":"false","error":"—",)"
              R"("warning":"—"})");
    // The script waits for a text starting with "This copy"; if this constant came to begin
    // otherwise, that wait would run its full 30 s.
    EXPECT_EQ(out.at("installSaid").as_string(), updates::kNotInstalled);
    const json::object& after = out.at("after").as_object();
    // The failed install turned `ready` from true to false, which is why the second `update_now`
    // below finds nothing waiting.
    EXPECT_EQ(after.at("ready"), false);
    EXPECT_EQ(after.at("error").as_string(), updates::kNotInstalled);
    // "ERR " is put in front by the script's catch, so it also proves that the call was rejected
    // rather than answered.
    EXPECT_EQ(out.at("again").as_string(), "ERR " + std::string(updates::kNothingWaiting));
}

}  // namespace
}  // namespace vt::shell

namespace vt::shell {
namespace {

// A copy from a system package: the check finds and proves the update, and the panel says the
// package manager brings it instead of offering "Install now".
constexpr const char* kPackagedCheck = R"JS(
  const api = window.__VELLUMTIDE__;
  const panel = document.querySelector(".updates-panel");
  const note = panel.querySelector(".update-packaged");
  const install = [...panel.querySelectorAll("button")].find((b) => b.textContent === "Install now");
  const out = {};
  out.checked = await api.invoke("update_check");
  // The panel hears "update-ready" and reads the status again.
  await new Promise((resolve) => {
    const done = () => note.textContent.includes("is out") && (watch.disconnect(), resolve());
    const watch = new MutationObserver(done);
    watch.observe(panel, { attributes: true, childList: true, characterData: true, subtree: true });
    setTimeout(() => { watch.disconnect(); resolve(); }, 30000);
    done();
  });
  out.note = note.hidden ? null : note.textContent;
  out.installShown = !install.hidden;
  out.installNow = await api.invoke("update_now").catch((e) => `ERR ${e}`);
  return out;
)JS";

TEST(UpdatesE2E, APackagedCopyProvesTheUpdateAndThePanelSaysThePackageManagerBringsIt) {
    UpdatesLab lab;
    platform::WebWindow* main = lab.start(true);
    ASSERT_TRUE(main);
    const std::string answer = e2e::eval(main, kPackagedCheck, 180s);
    boost::system::error_code ec;
    const json::value parsed = json::parse(answer, ec);
    ASSERT_TRUE(!ec && parsed.is_object()) << answer;
    const json::object& out = parsed.get_object();
    // Being packaged does not stop the check: `ready` is true as in the test above, and only the
    // last field differs.
    EXPECT_EQ(json::serialize(out.at("checked")),
              R"({"enabled":true,"available":"1.7.0","ready":true,"checking":false,)"
              R"("error":null,"warning":null,"packaged":true})");
    // The script answers null for a hidden note, so this checks that the note is visible as well
    // as what it says.
    EXPECT_EQ(json::serialize(out.at("note")),
              R"("Vellumtide 1.7.0 is out: it comes through your package manager.")");
    EXPECT_EQ(out.at("installShown"), false);
    // The script invokes the command directly, past the hidden button, so the refusal is shown to
    // come from the command and not just from the panel.
    EXPECT_EQ(out.at("installNow").as_string(),
              "ERR " + std::string(updates::kThroughPackageManager));
}

}  // namespace
}  // namespace vt::shell
