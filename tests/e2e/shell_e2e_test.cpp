// The real shell, windows and web views under a virtual screen, driven from inside: pages load
// from the embedded files and JavaScript talks to the host through the bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "app/program.h"
#include "core/platform_info.h"
#include "platform/linux/shared_memory_pool.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Shared {
    std::unique_ptr<app::Program> app;
    fs::path scratch;
    std::mutex seen_lock;
    std::multiset<std::string> seen_events;  // every event the host emitted
};
Shared* g = nullptr;

struct InstallArgs {
    std::string build_id;
    bridge::Channel on_progress;
    static constexpr auto fields() {
        return std::tuple(bridge::field("buildId", &InstallArgs::build_id),
                          bridge::field("onProgress", &InstallArgs::on_progress));
    }
};

struct PathArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple(bridge::field("path", &PathArgs::path)); }
};

// Commands bound for these tests only, in place of the modules' own.
void customise(bridge::CommandTable& table) {
    table.on_task<"engine_install", InstallArgs>(
        [](InstallArgs args, bridge::Call, bridge::Reply reply) {
            for (int i = 0; i < 3; ++i) (void)args.on_progress.send(json::value(i));
            reply(bridge::Answer(json::value(args.build_id)));
        });
    // "<size>:<seed>": size bytes, byte i being i * 7 + seed.
    table.on_ui<"folder_read_bytes", PathArgs>([](PathArgs& args) -> core::Result<bridge::Answer> {
        const auto colon = args.path.find(':');
        const unsigned seed =
            colon == std::string::npos ? 0 : std::stoul(args.path.substr(colon + 1));
        bridge::Bytes bytes(std::stoul(args.path));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + seed);
        return bytes;
    });
    table.on_ui("folder_write", [](bridge::Call& call) -> core::Result<bridge::Answer> {
        const auto* raw = call.args.raw();
        json::object out;
        out["size"] = raw->bytes.size();
        unsigned sum = 0;
        for (auto b : raw->bytes) sum += b;
        out["sum"] = sum;
        json::object headers;
        for (const auto& [k, v] : raw->headers) headers[k] = v;
        out["headers"] = headers;
        return json::value(out);
    });
}

class ShellE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        auto scratch = e2e::start_scratch_session("vt-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        g->app = std::make_unique<app::Program>(std::vector<std::string>{"--background"},
                                                app::Program::Options{customise});
        ASSERT_TRUE(g->app->start());
        g->app->host().events().set_observer([](const std::string& name, const json::value&) {
            std::lock_guard guard(g->seen_lock);
            g->seen_events.insert(name);
        });
    }
    static void TearDownTestSuite() {
        g->app.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
    platform::WebWindow* main() { return g->app->main_window(); }
};

TEST_F(ShellE2E, TheConsoleLoadsFromTheEmbeddedFilesAndCallsTheHost) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_EQ(e2e::eval(main(), "return location.href"),
              "\"vellumtide-app://localhost/index.html\"");
    EXPECT_EQ(e2e::eval(main(), "return await window.__VELLUMTIDE__.invoke('desktop_info')"),
              R"({"version":"1.6.0","os":"linux","arch":")" + std::string(core::arch_name()) +
                  R"(","enginePort":8131,"builtIn":true})");
    EXPECT_EQ(e2e::eval(main(), "return __VELLUMTIDE__.label"), "\"main\"");
    // Calls travel through the web process extension, not the relay.
    EXPECT_EQ(e2e::eval(main(), "return typeof window.__vellumtide_post"), "\"function\"");
    // Failures reach the page as the bridge's own texts.
    EXPECT_EQ(e2e::eval(main(),
                        "try { await __VELLUMTIDE__.invoke('Desktop_info'); } "
                        "catch (e) { return e; }"),
              "\"Command Desktop_info not found\"");
    EXPECT_EQ(e2e::eval(main(),
                        "try { await __VELLUMTIDE__.invoke('quick_add_submit', "
                        "{id: '1', text: 'x', kind: 'task'}); } catch (e) { return e; }"),
              "\"Command quick_add_submit not allowed by ACL\"");
    // The console page itself got its answer too.
    EXPECT_EQ(e2e::eval(main(),
                        "const ready = () => "
                        "!!document.querySelector('#desktop-info[data-ready=\"true\"]'); "
                        "if (ready()) return true; "
                        "return await new Promise((r) => { const o = new MutationObserver(() "
                        "=> { if (ready()) { o.disconnect(); r(true); } }); "
                        "o.observe(document, {subtree: true, childList: true, attributes: true}); "
                        "});"),
              "true");
}

TEST_F(ShellE2E, EventsAndChannelMessagesArriveInOrder) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_EQ(e2e::eval(main(), R"JS(
        const api = window.__VELLUMTIDE__;
        const got = [];
        const unlisten = await api.listen('e2e-ping', (m) => got.push(['event', m.payload]));
        await api.emit('e2e-ping', {n: 1});
        const channel = new api.Channel((m) => got.push(['channel', m]));
        const answer = await api.invoke('engine_install', {buildId: 'b1', onProgress: channel});
        got.push(['answer', answer]);
        await unlisten();
        await api.emit('e2e-ping', {n: 2});
        await new Promise((r) => setTimeout(r, 200));
        return got;)JS"),
              R"([["event",{"n":1}],["channel",0],["channel",1],["channel",2],["answer","b1"]])");
}

TEST_F(ShellE2E, RawBodiesAndRawAnswersTravelAsBytes) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_EQ(e2e::eval(main(), R"JS(
        const bytes = await __VELLUMTIDE__.invoke('folder_read_bytes', {path: '1000000'});
        let ok = bytes instanceof Uint8Array && bytes.length === 1000000;
        for (let i = 0; ok && i < bytes.length; i++) ok = bytes[i] === ((i * 7) & 255);
        return ok;)JS"),
              "true");
    EXPECT_EQ(
        e2e::eval(main(), R"JS(
        const body = new Uint8Array([1, 2, 3, 250]);
        return await __VELLUMTIDE__.invoke('folder_write', body.subarray(1),
            {headers: {'x-folder': '/tmp', 'x-file-name': '%C3%A9t%C3%A9.txt'}});)JS"),
        R"({"size":3,"sum":255,"headers":{"x-folder":"/tmp","x-file-name":"%C3%A9t%C3%A9.txt"}})");
}

// In the page: read(n, seed) asks for n bytes of the seed's pattern, whole(bytes, n, seed)
// checks them (from `from` to `to`), garbage() makes the collector run.
constexpr const char* kRawAnswerHelpers = R"JS(
    const api = __VELLUMTIDE__;
    const read = (n, seed = 0) => api.invoke('folder_read_bytes', {path: n + ':' + seed});
    const whole = (bytes, n, seed = 0, from = 0, to = n) => {
        if (!(bytes instanceof Uint8Array) || bytes.length !== n) return false;
        for (let i = from; i < to; i++) if (bytes[i] !== ((i * 7 + seed) & 255)) return false;
        return true;
    };
    const garbage = () => { for (let i = 0; i < 8; i++) new Uint8Array(4000000).fill(1); };
)JS";

std::string raw_answers(const std::string& body, std::chrono::milliseconds timeout = 60s) {
    return e2e::eval(g->app->main_window(), kRawAnswerHelpers + body, timeout);
}

// The memory files of raw answers this web process still maps.
int mapped_answers() {
    const auto ours = [](const fs::path& process) {  // a descendant of this test
        for (fs::path at = process;;) {
            std::ifstream stat(at / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid()) return true;
            if (parent <= 1) return false;
            at = fs::path("/proc") / std::to_string(parent);
        }
    };
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // (comm holds the first 15 characters of the name)
        if (!std::getline(comm, name) || name != "WebKitWebProces" || !ours(entry.path())) continue;
        std::ifstream maps(entry.path() / "maps");
        for (std::string line; std::getline(maps, line);)
            count += line.find("vellumtide-bytes") != std::string::npos;
    }
    return count;
}

// Until `done`, within a minute: garbage for the page's collector, and a buffer of the pool
// used here, so that the pool, busy, forgets nothing the page has yet to give back.
bool collect_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        { const bridge::Bytes busy(platform::shared_memory::kPooledFrom); }
        raw_answers("garbage(); return true;");
    }
    return true;
}

// Raw answers of every size, as the page's own arrays: whole, writable without touching another
// answer, still whole after later calls, and given back once the page drops them. (The same
// tests run again with every answer handed over as a copy: see CMakeLists.txt.)
TEST_F(ShellE2E, RawAnswersArriveWholeAndStayThePagesOwn) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_EQ(raw_answers(R"JS(
        const big = await read(25000000, 1);
        const empty = await read(0);
        const odd = await read(4097, 2);  // not a whole number of pages
        const one = await read(1, 3);
        big[0] = 1;
        big[24999999] = 2;
        const again = await read(25000000, 4);
        for (let i = 0; i < 5; i++) await api.invoke('desktop_info');
        return [big[0] === 1 && big[24999999] === 2 && whole(big, 25000000, 1, 1, 24999999),
                empty instanceof Uint8Array && empty.length === 0,
                whole(odd, 4097, 2), whole(one, 1, 3), whole(again, 25000000, 4)];)JS"),
              "[true,true,true,true,true]");

    // Answers the page has dropped go back: the web process does not keep their memory.
    ASSERT_EQ(raw_answers(R"JS(
        for (let i = 0; i < 24; i++) {
            const b = await read(8000000, i);
            if (!whole(b, 8000000, i, 7999990)) return false;
        }
        return true;)JS",
                          120s),
              "true");
    EXPECT_TRUE(collect_until([] { return mapped_answers() < 8; }))
        << mapped_answers() << " answers still mapped";
}

// The host writes its memory files again for later answers, but never one a page still holds:
// an answer the page keeps stays as it came while the files of the ones it dropped (and wrote
// to) carry new answers; and reused they are.
TEST_F(ShellE2E, RawAnswersKeptByThePageNeverChange) {
    namespace pool = platform::shared_memory;
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(raw_answers("window.__held = await read(8000000, 5); return true;"), "true");
    const pool::Holdings before = pool::holdings();
    EXPECT_TRUE(collect_until([&] {
        const std::string ok = raw_answers(R"JS(
            for (let i = 0; i < 4; i++) {
                const b = await read(8000000, 20 + i);
                if (!whole(b, 8000000, 20 + i)) return false;
                b.fill(0xee);  // the page's own writes: never another answer's bytes
            }
            return true;)JS");
        EXPECT_EQ(ok, "true");
        return ok != "true" || pool::holdings().reused > before.reused;
    }));
    EXPECT_EQ(raw_answers("return whole(window.__held, 8000000, 5);"), "true");
}

// A page that goes away (here, reloaded) gives back everything it held once its arrays are
// collected, and its web process maps none of them any more.
TEST_F(ShellE2E, RawAnswersComeBackWhenThePageGoesAway) {
    namespace pool = platform::shared_memory;
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(raw_answers(R"JS(
        window.__kept = [await read(3000000, 7), await read(5000, 8), await read(3000000, 9)];
        window.__old = true;
        return true;)JS"),
              "true");
    const pool::Holdings before = pool::holdings();
    // (Copied answers are given back as soon as they are copied.)
    const char* copied = std::getenv("VELLUMTIDE_BYTES_COPY");
    if (!copied || std::string(copied) != "1") ASSERT_GE(before.lent, 3u);
    main()->load("vellumtide-app://localhost/index.html");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (e2e::eval(main(),
                     "return document.readyState === 'complete' && "
                     "!!window.__VELLUMTIDE__ && !window.__old") != "true") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page did not load again";
        platform::ui_pump_until([] { return false; }, 100ms);
    }
    EXPECT_TRUE(collect_until([&] {
        const pool::Holdings now = pool::holdings();
        return now.lent == 0 && now.given_back - before.given_back >= before.lent &&
               mapped_answers() == 0;
    })) << pool::holdings().lent
        << " still lent, " << mapped_answers() << " still mapped";
}

// Idle, the host keeps none of the memory of raw answers, whether the page gave it back or not.
TEST_F(ShellE2E, RawAnswersLeaveNoMemoryBehindOnceIdle) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(raw_answers("window.__last = await read(3000000, 1); await read(3000000, 2); "
                          "return true;"),
              "true");
    EXPECT_GT(platform::shared_memory::holdings().files, 0u);
    EXPECT_TRUE(platform::ui_pump_until(
        [] { return platform::shared_memory::holdings().files == 0; }, 30s));
    EXPECT_EQ(raw_answers("return whole(window.__last, 3000000, 1);"), "true");
}

TEST_F(ShellE2E, AHiddenWindowKeepsItsTimersAtFullRate) {
    platform::WebWindow* quick = g->app->quick_add_window();
    ASSERT_FALSE(quick->visible());
    ASSERT_TRUE(e2e::wait_for_app_page(quick));
    // The box's own script runs under the policy: it has chosen its first kind.
    EXPECT_EQ(e2e::eval(quick, "return document.body.dataset.kind"), "\"task\"");
    // Ticks of a 100 ms interval over two seconds of the page's own clock. A hidden page
    // throttled as browsers throttle background tabs gets about one a second, a full-rate one
    // ten; a loaded machine may delay ticks, so the floor is three a second, well above the
    // throttle, and the ceiling what a 100 ms interval can make at all.
    const std::string counted = e2e::eval(quick, R"JS(
        let n = 0;
        const t = setInterval(() => n++, 100);
        const began = performance.now();
        await new Promise((r) => setTimeout(r, 2000));
        clearInterval(t);
        return [n, performance.now() - began];)JS");
    boost::system::error_code ec;
    const json::value parsed = json::parse(counted, ec);
    ASSERT_TRUE(!ec && parsed.is_array() && parsed.as_array().size() == 2) << counted;
    const double ticks = parsed.as_array()[0].to_number<double>();
    const double seconds = parsed.as_array()[1].to_number<double>() / 1000;
    EXPECT_GE(ticks, 3 * seconds) << counted << ": throttled";
    EXPECT_LE(ticks, 10 * seconds + 1) << counted;
}

TEST_F(ShellE2E, InBackgroundModeTheTimerNeverRevealsTheMainWindow) {
    ASSERT_TRUE(g->app->background());
    platform::ui_pump_until([] { return false; }, 4500ms);
    EXPECT_FALSE(main()->visible());
}

// Pages of another origin, whole or framed, cannot run a command, not even blindly.
TEST_F(ShellE2E, APageOfAnotherOriginCannotInvoke) {
    const fs::path site = g->scratch / "site";
    fs::create_directories(site);
    std::ofstream(site / "frame.html")
        << "<!doctype html><script>"
           "try { parent.__VELLUMTIDE__.invoke('plugin:event|emit', {event: 'evil-frame'}); }"
           " catch (e) {}"
           "try { "
           "parent.__vellumtide_post('jplugin:event|emit\\n{\\\"event\\\":\\\"evil-frame\\\"}',"
           " () => {}, () => {}); } catch (e) {}"
           "try { parent.document.dispatchEvent(new CustomEvent('__vellumtide:call', {detail:"
           " {id: 1, cmd: 'plugin:event|emit', args: '{\"event\":\"evil-frame\"}'}})); }"
           " catch (e) {}"
           "</script>";
    g->app->host().scope().allow(site);
    // The window may show no document of another origin but a local one (its guard refuses
    // the rest), and a data: document has an origin of its own.
    const std::string other = "data:text/html,<!doctype html><title>other</title><p>other</p>";
    const std::string frame = local_file_url(site / "frame.html");

    // A framed page of another origin inside the app's own page.
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    e2e::eval(main(), "const f = document.createElement('iframe'); f.src = '" + frame +
                          "'; document.body.append(f); "
                          "await new Promise((r) => f.addEventListener('load', r)); return true;");

    // The same window showing a page of another origin.
    main()->load(other);
    platform::ui_pump_until(
        [&] { return e2e::eval(main(), "return document.title") == "\"other\""; }, 10s);
    EXPECT_EQ(e2e::eval(main(), "return typeof window.__VELLUMTIDE__"), "\"undefined\"");
    EXPECT_EQ(e2e::eval(main(), "return typeof window.__vellumtide_post"), "\"undefined\"");
    EXPECT_EQ(e2e::eval(main(),
                        "return typeof (window.webkit && window.webkit.messageHandlers && "
                        "window.webkit.messageHandlers.vellumtide)"),
              "\"undefined\"");
    e2e::eval(main(),
              "document.dispatchEvent(new CustomEvent('__vellumtide:call', {detail: "
              "{id: 1, cmd: 'plugin:event|emit', args: '{\"event\":\"evil-page\"}'}})); "
              "return true;");
    // Whatever those pages sent travels the one connection from the web process ahead of what
    // the next app page sends: once its marker has arrived, nothing of theirs is still on the way.
    main()->load(std::string(kMainUrl));
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    e2e::eval(main(),
              "await __VELLUMTIDE__.invoke('plugin:event|emit', {event: 'after-evil'}); "
              "return true;");
    ASSERT_TRUE(platform::ui_pump_until(
        [] {
            std::lock_guard guard(g->seen_lock);
            return g->seen_events.count("after-evil") > 0;
        },
        30s));
    {
        std::lock_guard guard(g->seen_lock);
        EXPECT_EQ(g->seen_events.count("evil-frame"), 0u);
        EXPECT_EQ(g->seen_events.count("evil-page"), 0u);
        EXPECT_EQ(g->seen_events.count("e2e-ping"), 2u);  // the bridge itself did work
    }
}

}  // namespace
}  // namespace vt::shell

namespace vt::shell {
namespace {

// The console's relay panel calls local_http through the real bridge, with a channel, and shows
// the answer: a refused fence check, then a model-server port where nothing listens.
TEST_F(ShellE2E, TheRelayPanelShowsWhatTheRelayAnswers) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    const std::string send = R"JS(
        const panel = document.querySelector('section[aria-label="Model relay"]');
        const [url] = panel.querySelectorAll('input');
        const state = panel.querySelector('.count');
        const send = [...panel.querySelectorAll('button')].find((b) => b.textContent === 'Send');
        url.value = ADDRESS;
        send.click();
        const settled = () => !send.disabled;
        if (!settled()) await new Promise((r) => { const o = new MutationObserver(() => {
            if (settled()) { o.disconnect(); r(); } });
            o.observe(send, {attributes: true}); });
        return state.textContent;)JS";
    const auto with_address = [&](const std::string& address) {
        std::string body = send;
        body.replace(body.find("ADDRESS"), 7, "'" + address + "'");
        return e2e::eval(main(), body);
    };
    EXPECT_EQ(with_address("https://localhost:11434/api/tags"),
              "\"Only a server on this computer, over http, is reached this way.\"");
    // A model-server port nothing listens on here; each is tried, a busy one is passed over.
    for (std::uint16_t port : {4891, 5001, 1337, 11434}) {
        const std::string answer =
            with_address("http://localhost:" + std::to_string(port) + "/health");
        if (answer.starts_with("\"Status ")) continue;
        EXPECT_EQ(answer, "\"Nothing answered there.\"");
        return;
    }
    GTEST_SKIP() << "every model-server port tried is taken on this machine";
}

}  // namespace
}  // namespace vt::shell
