// A phone talks to the page of the real program: a real WebSocket client (`ws`) reaches the
// phone link, and the page in the main window echoes every text with lan_send, as the web app
// answers its phone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/program.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The web app's side: every frame comes back on the connection it arrived on; the events are
// written down in order.
constexpr const char* kEchoPage = R"JS(
  const api = window.__VELLUMTIDE__;
  window.__lanSeen = [];
  for (const name of ["lan-open", "lan-frame", "lan-closed"]) {
    await api.listen(name, ({payload}) => {
      window.__lanSeen.push(name + " " + JSON.stringify(payload));
      if (name === "lan-frame") api.invoke("lan_send", {sock: payload.sock, text: payload.text});
    });
  }
  return await api.invoke("lan_start", {id: "0a1b2c3d4e5f"});
)JS";

TEST(LanE2E, ThePageEchoesAPhonesMessages) {
    const auto scratch = e2e::start_scratch_session("vt-lan-e2e");
    ASSERT_TRUE(scratch) << "no display";
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    // Tests stay on loopback and unadvertised.
    app->host().lan().settings.bind_address = "127.0.0.1";
    app->host().lan().advertise = nullptr;
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(platform::ui_pump_until(
        [&] { return e2e::eval(main, "return !!window.__VELLUMTIDE__") == "true"; }, 30s));

    const std::string port = e2e::eval(main, kEchoPage);
    ASSERT_GT(std::atoi(port.c_str()), 0) << port;

    // The phone runs beside the UI loop, which keeps serving the page while it talks.
    std::atomic<bool> done{false};
    std::string output;
    int status = -1;
    std::thread phone([&] {
        const std::string command = "timeout 60 node '" VT_ECHO_CLIENT "' ws://127.0.0.1:" + port +
                                    "/phone one 'twö' '{\"json\":[1,2]}' 2>&1";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, n);
            status = ::pclose(pipe);
        }
        done = true;
    });
    // The phone is ended by `timeout` at the latest, so the join below cannot hang.
    EXPECT_TRUE(platform::ui_pump_until([&] { return done.load(); }, 70s)) << "the phone hung";
    phone.join();

    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "{\"echoes\":[\"one\",\"twö\",\"{\\\"json\\\":[1,2]}\"]}\n");
    // The phone's close reaches the page as the connection's last event.
    EXPECT_TRUE(platform::ui_pump_until(
        [&] { return e2e::eval(main, "return window.__lanSeen.length") == "5"; }, 30s));
    EXPECT_EQ(e2e::eval(main, "return window.__lanSeen.join('|')"),
              "\"lan-open {\\\"sock\\\":1}|lan-frame {\\\"sock\\\":1,\\\"text\\\":\\\"one\\\"}|"
              "lan-frame {\\\"sock\\\":1,\\\"text\\\":\\\"twö\\\"}|"
              "lan-frame {\\\"sock\\\":1,\\\"text\\\":\\\"{\\\\\\\"json\\\\\\\":[1,2]}\\\"}|"
              "lan-closed {\\\"sock\\\":1}\"");
    e2e::eval(main, "return await window.__VELLUMTIDE__.invoke('lan_stop')");

    app.reset();
    fs::remove_all(*scratch);
}

}  // namespace
}  // namespace vt::shell
