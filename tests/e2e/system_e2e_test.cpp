// system_info in the real program: the page of the main window asks for it through the bridge
// and the console's System card shows what it answered (a bar for memory and one per disk).

#include <gtest/gtest.h>

#include <filesystem>

#include "app/program.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the card shows against what the command answers, read in the page.
constexpr const char* kCard = R"JS(
  const card = document.querySelector('section[aria-label="System"]');
  if (!card || card.querySelector("p").textContent === "…") return "not yet";
  // Refresh builds the card again rather than adding to it. A page's calls are answered in
  // order, so once this call is answered the card's own has been, and it has been drawn.
  card.querySelector("button").click();
  const info = await window.__VELLUMTIDE__.invoke("system_info");
  await null;
  const labels = [...card.querySelectorAll("progress")].map((p) => p.getAttribute("aria-label"));
  return {
    keys: Object.keys(info).join(","),
    bars: labels.join("|") === ["Memory", ...info.disks.map((d) => d.mount)].join("|") ||
          labels.join("|"),
    cpu: card.textContent.includes(info.cpu),
    adapters: card.querySelectorAll("li").length === Math.max(info.gpus.length, 1),
  };
)JS";

TEST(SystemE2E, TheSystemCardShowsTheInventory) {
    const auto scratch = e2e::start_scratch_session("vt-system-e2e");
    ASSERT_TRUE(scratch) << "no display";
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));

    std::string card;
    ASSERT_TRUE(platform::ui_pump_until(
        [&] { return (card = e2e::eval(main, kCard)) != "\"not yet\""; }, 30s))
        << card;
    EXPECT_EQ(card,
              R"({"keys":"os,host,arch,cpu,cores,threads,memory,memoryFree,disks,gpus,uptime",)"
              R"("bars":true,"cpu":true,"adapters":true})");

    app.reset();
    fs::remove_all(*scratch);
}

}  // namespace
}  // namespace vt::shell
