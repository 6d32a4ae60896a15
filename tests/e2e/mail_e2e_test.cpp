// An IMAP session from the page of the real program: the page opens a plain connection to a
// private Dovecot on this computer, upgrades it with STARTTLS, logs in, selects the inbox, fetches
// the message the test put there and logs out, through the mail_socket_ commands and the
// connection's channel.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/program.h"
#include "core/json.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"
#include "serving_peer.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMessage =
    "From: Bea <bea@mail.test>\r\nTo: Ada <ada@mail.test>\r\nSubject: From the page\r\n"
    "Message-ID: <e2e@mail.test>\r\n\r\nThis text went through STARTTLS into a page.\r\n";

// The web app's side of one session. Every wait is for the channel's next event, with its own
// deadline; what the server sent is kept as a byte string (one char per byte).
constexpr const char* kSession = R"JS(
  const api = window.__VELLUMTIDE__;
  let text = "", changed = () => {};
  const ends = [], types = [], sizes = [];
  const onEvent = new api.Channel((event) => {
    types.push(event.type);
    if (event.type === "data") {
      const bytes = atob(event.b64);
      sizes.push(bytes.length);
      text += bytes;
    } else if (event.type === "end") {
      ends.push(event.error);
    }
    changed();
  });
  const until = (test, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      changed = () => {};
      reject(new Error(`${what} did not come within 30 s; the server sent ${JSON.stringify(text)}`));
    }, 30000);
    changed = () => {
      if (!test()) return;
      clearTimeout(timer);
      changed = () => {};
      resolve();
    };
    changed();
  });
  // Everything from `from` to the end of the line tagged `tag`, once it is all there.
  const tagged = (from, tag) => {
    const rest = "\r\n" + text.slice(from);
    const at = rest.indexOf(`\r\n${tag} `);
    const end = at < 0 ? -1 : rest.indexOf("\r\n", at + 2);
    return end < 0 ? null : rest.slice(2, end + 2);
  };
  let id = null;
  const command = async (tag, line) => {
    const from = text.length;
    await api.invoke("mail_socket_write", {id, b64: btoa(`${tag} ${line}\r\n`)});
    await until(() => tagged(from, tag) !== null, `the answer to ${tag}`);
    return tagged(from, tag);
  };
  const out = {};
  try {
    id = await api.invoke("mail_socket_open", {host: server.host, port: 1143, tls: false, onEvent});
    await until(() => text.includes("\r\n"), "the greeting");
    out.greeting = text;
    out.starttls = await command("a", "STARTTLS");
    out.upgraded = await api.invoke("mail_socket_starttls", {id});
    out.login = await command("b", `LOGIN ${server.user} ${server.password}`);
    out.select = await command("c", "SELECT INBOX");
    out.fetch = await command("d", "FETCH 1 BODY.PEEK[]");
    out.logout = await command("e", "LOGOUT");
    await until(() => ends.length > 0, "the end");
    // After the end: writing finds the connection closed, closing it answers null, and no
    // second end follows.
    out.writeAfterEnd = await api.invoke("mail_socket_write", {id, b64: btoa("f NOOP\r\n")})
                           .catch((e) => `ERR ${e}`);
    out.close = await api.invoke("mail_socket_close", {id});
  } catch (e) {
    out.failed = `${e}`;
  }
  out.ends = ends;
  out.lastEvent = types[types.length - 1] ?? null;
  out.readsInBounds = sizes.every((n) => n >= 1 && n <= 16384);
  return out;
)JS";

std::string text_of(const json::object& o, const char* key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : json::serialize(v ? *v : nullptr);
}

TEST(MailE2E, AnImapSessionThroughStarttlsFromThePage) {
    // Dovecot for the length of the test.
    e2e::ServingPeer server({"python3", VT_IMAP_SERVER, VT_MAIL_LAB, kMessage}, 120s);
    const json::value said = server.said();
    ASSERT_TRUE(said.is_object()) << "the IMAP peer did not start: " << server.line();

    const auto scratch = e2e::start_scratch_session("vt-mail-e2e");
    ASSERT_TRUE(scratch) << "no display";
    // The scratch folder goes however the test ends, after the program.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_scratch(
        &*scratch, [](const fs::path* p) {
            std::error_code ignored;
            fs::remove_all(*p, ignored);
        });
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    ASSERT_TRUE(app->start());
    platform::WebWindow* main = app->main_window();
    ASSERT_TRUE(e2e::wait_for_app_page(main));

    const std::string answer =
        e2e::eval(main, "const server = " + json::serialize(said) + ";\n" + kSession, 240s);
    boost::system::error_code ec;
    const json::value parsed = json::parse(answer, ec);
    ASSERT_TRUE(!ec && parsed.is_object()) << answer;
    const json::object& out = parsed.get_object();
    ASSERT_FALSE(out.contains("failed")) << text_of(out, "failed");

    // Dovecot offers STARTTLS and refuses a login in plain text.
    const std::string greeting = text_of(out, "greeting");
    EXPECT_TRUE(greeting.starts_with("* OK [CAPABILITY IMAP4rev1 ")) << greeting;
    EXPECT_NE(greeting.find(" STARTTLS "), std::string::npos) << greeting;
    EXPECT_NE(greeting.find(" LOGINDISABLED]"), std::string::npos) << greeting;
    EXPECT_EQ(text_of(out, "starttls"), "a OK Begin TLS negotiation now.\r\n");
    EXPECT_EQ(text_of(out, "upgraded"), "null");
    // So the login only passes because the connection now runs through TLS.
    const std::string login = text_of(out, "login");
    EXPECT_TRUE(login.starts_with("b OK ") && login.ends_with(" Logged in\r\n")) << login;
    const std::string select = text_of(out, "select");
    EXPECT_NE(select.find("* 1 EXISTS\r\n"), std::string::npos) << select;
    EXPECT_NE(select.find("\r\nc OK [READ-WRITE] Select completed"), std::string::npos) << select;
    // The message arrives byte for byte.
    const std::string message(kMessage);
    const std::string fetched = "* 1 FETCH (BODY[] {" + std::to_string(message.size()) + "}\r\n" +
                                message + ")\r\nd OK Fetch completed";
    const std::string fetch = text_of(out, "fetch");
    EXPECT_TRUE(fetch.starts_with(fetched)) << fetch;
    EXPECT_TRUE(text_of(out, "logout").starts_with("* BYE Logging out\r\ne OK Logout completed"))
        << text_of(out, "logout");
    // The server's close is one end, without an error, and the channel's last event.
    EXPECT_EQ(json::serialize(out.at("ends")), "[null]");
    EXPECT_EQ(text_of(out, "lastEvent"), "end");
    EXPECT_EQ(text_of(out, "writeAfterEnd"), "ERR The connection has closed.");
    EXPECT_EQ(text_of(out, "close"), "null");
    EXPECT_EQ(text_of(out, "readsInBounds"), "true");
}

}  // namespace
}  // namespace vt::shell
