// Updates from the page of the real program: the page asks for a check against a release served
// on loopback the way the maker serves one, hears "update-ready", and the console's updates panel
// shows the status and offers "Install now"; installing from a copy that does not run from a
// per-user installation fails with its text and leaves nothing waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

TEST(UpdatesE2E, APageChecksHearsTheUpdateAndThePanelOffersIt) {
    const auto scratch = e2e::start_scratch_session("vt-updates-e2e");
    ASSERT_TRUE(scratch) << "no display";
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_scratch(
        &*scratch, [](const fs::path* p) {
            std::error_code ignored;
            fs::remove_all(*p, ignored);
        });
    e2e::ServingPeer lab({"python3", VT_RELEASE_LAB, VT_SOURCE_DIR, (*scratch / "lab").string()},
                         240s);
    const json::value said = lab.said();
    ASSERT_TRUE(said.is_object() && !said.as_object().contains("error"))
        << "the release peer did not start: " << lab.line();
    const json::object& release = said.as_object();
    const auto text = [&](const char* key) { return std::string(release.at(key).as_string()); };

    app::Program::Options options;
    options.customise_settings = [&](app::Settings& settings) {
        updates::Settings& u = settings.updates;
        u.feeds = {text("feed")};
        u.manifests.origins = {text("origin")};
        u.manifests.ca_file = u.ca_file = text("ca");
        u.update_key = text("updateKey");
        const json::array& keys = release.at("releaseKeys").as_array();
        u.keys = {std::string(keys[0].as_string()), std::string(keys[1].as_string()),
                  std::string(keys[2].as_string())};
        u.first_wait = 1h;  // only the page's check
    };
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"}, options);
    ASSERT_TRUE(app->start());
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));

    const std::string answer = e2e::eval(main, kCheck, 180s);
    boost::system::error_code ec;
    const json::value parsed = json::parse(answer, ec);
    ASSERT_TRUE(!ec && parsed.is_object()) << answer;
    const json::object& out = parsed.get_object();

    EXPECT_EQ(json::serialize(out.at("before")),
              R"({"enabled":true,"available":null,"ready":false,"checking":false,)"
              R"("error":null,"warning":null})");
    EXPECT_EQ(json::serialize(out.at("checked")),
              R"({"enabled":true,"available":"1.7.0","ready":true,"checking":false,)"
              R"("error":null,"warning":null})");
    EXPECT_EQ(json::serialize(out.at("events")), R"([["update-ready",{"version":"1.7.0"}]])");
    EXPECT_EQ(json::serialize(out.at("installShown")), "true");
    EXPECT_EQ(json::serialize(out.at("rows")),
              R"({"available":"1.7.0","ready":"true","checking":"false","error":"—",)"
              R"("warning":"—"})");
    EXPECT_EQ(out.at("installSaid").as_string(), updates::kNotInstalled);
    const json::object& after = out.at("after").as_object();
    EXPECT_EQ(after.at("ready"), false);
    EXPECT_EQ(after.at("error").as_string(), updates::kNotInstalled);
    EXPECT_EQ(out.at("again").as_string(), "ERR " + std::string(updates::kNothingWaiting));
}

}  // namespace
}  // namespace vt::shell
