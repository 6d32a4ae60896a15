// An outside agent talks to the real program: the official MCP SDK client reaches the agent
// endpoint, and the page in the real main window answers it through the bridge, as the web app
// does.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// The web app's side of one MCP session, in the page: one tool, "echo".
constexpr const char* kResponder = R"JS(
  const api = window.__VELLUMTIDE__;
  const SESSION = "vt-e2e-session";
  const reply = (message, result) => JSON.stringify({jsonrpc: "2.0", id: message.id, result});
  window.__mcpSeen = [];
  await api.listen("mcp-request", async ({payload}) => {
    const message = JSON.parse(payload.body);
    window.__mcpSeen.push([message.method, payload.sessionId ?? null, payload.authorization]);
    let status = 200, body = "";
    if (payload.authorization !== "VM-e2e") {
      status = 401;
    } else if (message.id === undefined) {
      status = 202;
    } else if (message.method === "initialize") {
      body = reply(message, {protocolVersion: message.params.protocolVersion,
                             capabilities: {tools: {}},
                             serverInfo: {name: "vellumtide", version: "e2e"}});
    } else if (message.method === "tools/list") {
      body = reply(message, {tools: [{name: "echo", description: "Says the text back.",
          inputSchema: {type: "object", properties: {text: {type: "string"}}}}]});
    } else if (message.method === "tools/call") {
      body = reply(message, {content: [{type: "text",
                                        text: "echo: " + message.params.arguments.text}]});
    }
    await api.invoke("mcp_respond", {id: payload.id, status, sessionId: SESSION, body});
  });
  return await api.invoke("mcp_start");
)JS";

TEST(McpE2E, TheSdkClientHoldsASessionWithThePageInTheRealProgram) {
    const auto scratch = e2e::start_scratch_session("vt-mcp-e2e");
    ASSERT_TRUE(scratch) << "no display";
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));

    const std::string port = e2e::eval(main, kResponder);
    ASSERT_EQ(port, "47322");

    // The agent runs beside the UI loop, which keeps serving the page while it talks.
    std::atomic<bool> done{false};
    std::string output;
    int status = -1;
    std::thread agent([&] {
        const std::string command =
            "timeout 60 node '" VT_AGENT_SCRIPT "' http://127.0.0.1:" + port + "/mcp VM-e2e 2>&1";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, n);
            status = ::pclose(pipe);
        }
        done = true;
    });
    // The agent is ended by `timeout` at the latest, so the join below cannot hang.
    EXPECT_TRUE(platform::ui_pump_until([&] { return done.load(); }, 70s)) << "the agent hung";
    agent.join();

    ASSERT_EQ(status, 0) << output;
    const json::value seen = json::parse(output);
    EXPECT_EQ(seen.at("sessionId"), "vt-e2e-session");
    EXPECT_EQ(json::serialize(seen.at("tools")), R"(["echo"])");
    EXPECT_EQ(json::serialize(seen.at("result").at("content")),
              R"([{"type":"text","text":"echo: hello"}])");
    // Every request reached the page with the agent's code; after initialize, with the session.
    EXPECT_EQ(e2e::eval(main, "return window.__mcpSeen.map((s) => s.join(' ')).join('|')"),
              "\"initialize  VM-e2e|notifications/initialized vt-e2e-session VM-e2e|"
              "tools/list vt-e2e-session VM-e2e|tools/call vt-e2e-session VM-e2e\"");
    e2e::eval(main, "return await window.__VELLUMTIDE__.invoke('mcp_stop')");

    app.reset();
    fs::remove_all(*scratch);
}

}  // namespace
}  // namespace vt::shell
