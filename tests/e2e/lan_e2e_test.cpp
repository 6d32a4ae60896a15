// A phone talks to the page of the real program: a real WebSocket client (`ws`) reaches the
// phone link, and the page in the main window echoes every text with lan_send, as the web app
// answers its phone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/program.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

// Freed memory that AddressSanitizer holds back (256 MB by default) would count as resident and
// hide what the program itself keeps; a small quarantine still catches use after free.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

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

// A phone (a command line) run beside the UI loop, which keeps serving the page while the phone
// talks.
// `timeout` ends it at the latest (long enough for the flood on a loaded machine), so finish()
// cannot hang.
class PhoneRun {
public:
    explicit PhoneRun(std::string command)
        : thread_([this, command = "timeout 180 " + std::move(command) + " 2>&1"] {
              if (FILE* pipe = ::popen(command.c_str(), "r")) {
                  // read(2), not fread: each line is wanted as soon as the phone writes it.
                  char buffer[4096];
                  while (true) {
                      const ssize_t n = ::read(::fileno(pipe), buffer, sizeof buffer);
                      if (n <= 0) break;
                      std::lock_guard guard(lock_);
                      output_.append(buffer, n);
                  }
                  status_ = ::pclose(pipe);
              }
              done_ = true;
          }) {}
    ~PhoneRun() { thread_.join(); }

    // The exit status (-1 when it hung), after pumping the UI loop until the phone ends.
    int finish() {
        if (!platform::ui_pump_until([&] { return done_.load(); }, 70s)) return -1;
        return status_;
    }
    std::string output() {
        std::lock_guard guard(lock_);
        return output_;
    }

private:
    std::mutex lock_;  // guards output_
    std::string output_;
    int status_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::string quoted(const char* path) {
    return std::string("'") + path + "'";
}

TEST(LanE2E, TheConsolePanelAndAnEchoingPageTalkWithPhones) {
    const auto scratch = e2e::start_scratch_session("vt-lan-e2e");
    ASSERT_TRUE(scratch) << "no display";
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    // Tests stay on loopback and unadvertised.
    app->host().lan().settings.bind_address = "127.0.0.1";
    app->host().lan().advertise = nullptr;
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));

    ASSERT_TRUE(platform::ui_pump_until(
        [&] { return e2e::eval(main, "return !!document.querySelector('.lan-panel')") == "true"; },
        30s));
    // The console's panel: start under an identifier, a phone's text shows, a text typed in the
    // panel reaches the phone, and Close hangs up.
    {
        e2e::eval(main, R"JS(
          document.querySelector('.lan-panel input[aria-label="Identifier"]').value = "c0ffee00";
          document.querySelector('.lan-panel button').click();
          return true;)JS");
        std::string state;
        ASSERT_TRUE(platform::ui_pump_until(
            [&] {
                state = e2e::eval(main,
                                  "return document.querySelector('.lan-panel .count')"
                                  ".textContent");
                return state.find("Listening on port ") != std::string::npos;
            },
            30s))
            << state;
        EXPECT_NE(state.find(" as Vellumtide c0ffee00"), std::string::npos) << state;
        const auto at = state.find("port ") + 5;
        const std::string panel_port = state.substr(at, state.find(" as") - at);
        PhoneRun phone("node " + quoted(VT_CHAT_CLIENT) + " ws://127.0.0.1:" + panel_port +
                       " 'hello from the phone'");
        ASSERT_TRUE(platform::ui_pump_until(
            [&] {
                return e2e::eval(main,
                                 "return document.querySelector('.lan-messages')"
                                 "?.textContent ?? ''") == "\"← hello from the phone\"";
            },
            60s));
        EXPECT_EQ(e2e::eval(main,
                            "return document.querySelector('.lan-connection h3')"
                            ".textContent"),
                  "\"Connection 1\"");
        e2e::eval(main, R"JS(
          const card = document.querySelector('.lan-connection');
          card.querySelector('input').value = "hello from the console";
          card.querySelectorAll('button')[0].click();
          return true;)JS");
        ASSERT_TRUE(platform::ui_pump_until(
            [&] { return phone.output().find("hello from the console") != std::string::npos; },
            60s));
        e2e::eval(main,
                  "document.querySelectorAll('.lan-connection button')[1].click(); return true;");
        ASSERT_EQ(phone.finish(), 0) << phone.output();
        EXPECT_EQ(phone.output(), "{\"message\":\"hello from the console\"}\n{\"close\":1005}\n");
        EXPECT_TRUE(platform::ui_pump_until(
            [&] {
                return e2e::eval(main,
                                 "return document.querySelector('.lan-connection .count')"
                                 ".textContent") == "\"closed\"";
            },
            30s));
    }

    // The web app echoing: a new start replaces the panel's link.
    const std::string port = e2e::eval(main, kEchoPage);
    ASSERT_GT(std::atoi(port.c_str()), 0) << port;
    PhoneRun phone("node " + quoted(VT_ECHO_CLIENT) + " ws://127.0.0.1:" + port +
                   "/phone one 'twö' '{\"json\":[1,2]}'");
    const int status = phone.finish();
    const std::string output = phone.output();
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "{\"echoes\":[\"one\",\"twö\",\"{\\\"json\\\":[1,2]}\"]}\n");
    // The phone's close reaches the page as the connection's last event.
    EXPECT_TRUE(platform::ui_pump_until(
        [&] { return e2e::eval(main, "return window.__lanSeen.length") == "5"; }, 30s));
    EXPECT_EQ(e2e::eval(main, "return window.__lanSeen.join('|')"),
              "\"lan-open {\\\"sock\\\":2}|lan-frame {\\\"sock\\\":2,\\\"text\\\":\\\"one\\\"}|"
              "lan-frame {\\\"sock\\\":2,\\\"text\\\":\\\"twö\\\"}|"
              "lan-frame {\\\"sock\\\":2,\\\"text\\\":\\\"{\\\\\\\"json\\\\\\\":[1,2]}\\\"}|"
              "lan-closed {\\\"sock\\\":2}\"");
    e2e::eval(main, "return await window.__VELLUMTIDE__.invoke('lan_stop')");

    app.reset();
    fs::remove_all(*scratch);
}

// The resident memory of a process, in bytes (0 once it has gone).
std::size_t resident_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The web processes of this program: its descendants named WebKitWebProcess.
std::vector<int> web_processes() {
    std::map<int, int> parent;
    std::vector<int> named;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        const int pid = std::stoi(name);
        parent[pid] = std::atoi(text.c_str() + close + 4);  // ") S <ppid>"
        if (text.find("(WebKitWebProces") != std::string::npos) named.push_back(pid);
    }
    std::vector<int> ours;
    for (const int pid : named) {
        for (int at = pid; at > 1 && parent.count(at); at = parent[at]) {
            if (at == ::getpid()) {
                ours.push_back(pid);
                break;
            }
        }
    }
    return ours;
}

// The resident memory of this process and of its web processes, sampled every 20 ms beside the
// UI loop, with the wall-clock time of each sample (the page's clock, Date.now()).
class MemorySampler {
public:
    struct Sample {
        double at_ms;
        std::size_t ui;
        std::size_t web;
    };
    explicit MemorySampler(std::vector<int> web)
        : web_(std::move(web)), thread_([this] {
              while (!stop_) {
                  Sample sample{double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()),
                                resident_bytes(::getpid()), 0};
                  for (const int pid : web_) sample.web += resident_bytes(pid);
                  {
                      std::lock_guard guard(lock_);
                      samples_.push_back(sample);
                  }
                  std::this_thread::sleep_for(20ms);  // the sampling period, not a wait
              }
          }) {}
    ~MemorySampler() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Sample> samples() {
        std::lock_guard guard(lock_);
        return samples_;
    }

private:
    const std::vector<int> web_;
    std::mutex lock_;  // guards samples_
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A phone sending 600 texts of 80 KB (48 MB) as fast as it can to a page that is busy for 5 s at
// the first one: the link stops reading the phone while the page is behind, so the texts wait in
// the phone (TCP slows it) rather than in the program, and every text arrives once, in order.
TEST(LanE2E, APhoneFasterThanABusyPageIsHeldBackAndLosesNothing) {
    constexpr int kTexts = 600;
    constexpr int kSize = 81920;
    // While the page is busy the program holds at most the page's backlog of 4 MB of messages on
    // their way, and the sockets' buffers. Measured in the sanitizer build: this process
    // +31 MB, with its web process +43 MB; reading at full speed instead, +33 MB and +191 MB
    // (the 48 MB and their copies queued in the web process).
    constexpr double kUiBoundMb = 64;
    constexpr double kProgramBoundMb = 80;
    const auto scratch = e2e::start_scratch_session("vt-lan-flood-e2e");
    ASSERT_TRUE(scratch) << "no display";
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    app->host().lan().settings.bind_address = "127.0.0.1";
    app->host().lan().advertise = nullptr;
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));
    const std::string port = e2e::eval(main, R"JS(
      const api = window.__VELLUMTIDE__;
      const seen = window.__flood = {got: 0, wrong: [], busy: []};
      await api.listen("lan-frame", ({payload}) => {
        if (seen.busy.length === 0) {
          const start = Date.now();
          while (Date.now() < start + 5000) {}
          seen.busy = [start, Date.now()];
        }
        const n = parseInt(payload.text, 10);
        if (n !== seen.got || payload.text.length !== 81920) seen.wrong.push(seen.got);
        seen.got++;
      });
      return await api.invoke("lan_start", {id: "0a1b2c3d4e5f"});)JS");
    ASSERT_GT(std::atoi(port.c_str()), 0) << port;
    const auto web = web_processes();
    ASSERT_FALSE(web.empty());
    MemorySampler sampler(web);

    PhoneRun phone("node " + quoted(VT_FLOOD_CLIENT) + " ws://127.0.0.1:" + port + " " +
                   std::to_string(kTexts) + " " + std::to_string(kSize));
    std::string got;
    ASSERT_TRUE(platform::ui_pump_until(
        [&] {
            got = e2e::eval(main, "return window.__flood.got");
            return got == std::to_string(kTexts);
        },
        170s))
        << got << " texts arrived; " << phone.output();
    EXPECT_EQ(e2e::eval(main, "return window.__flood.wrong"), "[]");
    const std::string busy = e2e::eval(main, "return window.__flood.busy");
    double start = 0, end = 0;
    ASSERT_EQ(std::sscanf(busy.c_str(), "[%lf,%lf]", &start, &end), 2) << busy;
    const auto samples = sampler.samples();
    ASSERT_FALSE(samples.empty());
    const auto before = samples.front();
    double ui_peak = 0, all_peak = 0;
    int in_busy = 0;
    for (const auto& s : samples) {
        if (s.at_ms < start || s.at_ms > end) continue;
        ++in_busy;
        ui_peak = std::max(ui_peak, (double(s.ui) - double(before.ui)) / 1e6);
        all_peak =
            std::max(all_peak, (double(s.ui + s.web) - double(before.ui + before.web)) / 1e6);
    }
    std::fprintf(stderr,
                 "while the page was busy (%d samples): this process %+.1f MB, with its web "
                 "process %+.1f MB at the most\n",
                 in_busy, ui_peak, all_peak);
    EXPECT_GT(in_busy, 10);
    EXPECT_LT(ui_peak, kUiBoundMb);
    EXPECT_LT(all_peak, kProgramBoundMb);
    e2e::eval(main, "return await window.__VELLUMTIDE__.invoke('lan_stop')");
    EXPECT_EQ(phone.finish(), 0) << phone.output();

    app.reset();
    fs::remove_all(*scratch);
}

// The program as users run it (listening on every address, advertised through the system's
// responder), found from another device: the discovery test (tests/lan/test_discovery_program.py)
// runs this inside its network namespace beside avahi-daemon and names, in VT_LAN_PHONE_FINDER,
// a phone on the other side of the link that browses, resolves and then talks through the echo
// client, whose output it prints.
TEST(LanE2E, APhoneOnTheHomeNetworkFindsTheProgramAndTalksWithThePage) {
    const char* finder = std::getenv("VT_LAN_PHONE_FINDER");
    if (!finder) GTEST_SKIP() << "runs inside the discovery test's network namespace";
    const auto scratch = e2e::start_scratch_session("vt-lan-found-e2e");
    ASSERT_TRUE(scratch) << "no display";
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));
    const std::string port = e2e::eval(main, kEchoPage);
    ASSERT_GT(std::atoi(port.c_str()), 0) << port;

    PhoneRun phone(std::string(finder) + " " + quoted(VT_ECHO_CLIENT) +
                   " 0a1b2c3d4e5f 'found you' 'ünïcode'");
    const int status = phone.finish();
    ASSERT_EQ(status, 0) << phone.output();
    EXPECT_EQ(phone.output(), "{\"echoes\":[\"found you\",\"ünïcode\"]}\n");
    e2e::eval(main, "return await window.__VELLUMTIDE__.invoke('lan_stop')");

    app.reset();
    fs::remove_all(*scratch);
}

}  // namespace
}  // namespace vt::shell
