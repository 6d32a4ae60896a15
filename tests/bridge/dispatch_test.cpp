// The command bridge as pages meet it: grants, lookup and argument decoding, with exact texts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/host.h"
#include "core/platform_info.h"
#include "test_page.h"
#include "wait.h"

namespace vt::bridge {
namespace {

using test_support::TestPage;
using namespace std::chrono_literals;

// What desktop_info answers on the machine the test was built for.
std::string desktop_info_answer() {
    // Compared as text, so the order of the keys and the absence of spaces count. Port 8131 is
    // what the host uses when, as in Bench, no engine port is set.
    return R"({"version":"1.6.0","os":"linux","arch":")" + std::string(core::arch_name()) +
           R"(","enginePort":8131,"builtIn":true})";
}

// A complete host with one worker and one blocking thread, so a test that holds the blocking
// thread holds all there is. Tests may bind a command again through `table` to put their own
// handler in its place.
struct Bench {
    app::Host host{app::Settings{
        .dirs = core::app_dirs_under("/nonexistent"), .worker_threads = 1, .blocking_threads = 1}};
    // These references are taken from `host`, and members are initialised in the order they are
    // declared, so `host` has to stay first.
    CommandTable& table = host.table();
    Dispatcher& dispatcher = host.dispatcher();
    core::Runtime& runtime = host.runtime();

    Bench() {
        // Work that comes back to the UI thread runs at once on the thread that posts it.
        core::set_ui_poster([](core::UiTask task) { task(); });
    }

    // Answer text for failures, compact JSON for results.
    std::string call(const std::shared_ptr<Page>& page, std::string name, json::value args) {
        // Shared with the reply, which may still come after a missed deadline.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        // Built before the dispatch, which moves `name` away.
        const std::string what = "the answer to " + name;
        dispatcher.dispatch(page, Invocation{std::move(name), std::move(args)},
                            [answer](core::Result<Answer> r) {
                                // The prefix cannot be mistaken for a result: a text result is
                                // serialised with its quotes. std::get throws if the answer holds
                                // something other than JSON.
                                answer->set_value(r ? json::serialize(std::get<json::value>(*r))
                                                    : "ERR " + r.error().text);
                            });
        // A missed deadline turns into a text that no test expects, so the comparison fails
        // instead of the test hanging.
        return test_support::get_within(future, what).value_or("NO ANSWER");
    }
};

// Sends every row through one host and compares the whole answer. The rows also fix the order of
// the checks: "nothing" from "win-x" is refused by the ACL and not reported as unknown, so the
// label is judged before the name is looked up.
TEST(Dispatch, AnswersWithTheBridgesExactTexts) {
    Bench bench;
    struct Case {
        const char* window;
        const char* command;
        const char* args;
        std::string expected;
    };
    // Number rows sit on the edges of their types: status 65535 passes and 70000 does not, id
    // 18446744073709551615 is the largest u64, and sock 4294967296 is one above the largest u32.
    // For `limit`, a double with a whole value passes (3.0, 1e300) and 1.5 does not. Where
    // `reason` and `on` are both wrong, `reason` answers, being the first parameter. The name with
    // a trailing space leaves two spaces in its expected text.
    const Case cases[] = {
        {"main", "desktop_info", "{}", desktop_info_answer()},
        {"win-3", "desktop_info", "null", desktop_info_answer()},
        {"main", "Desktop_info", "{}", "ERR Command Desktop_info not found"},
        {"main", "desktop_info ", "{}", "ERR Command desktop_info  not found"},
        {"main", "no_such_thing", "{}", "ERR Command no_such_thing not found"},
        // Grants: the quick-add pair only from quick-add; the rest not from quick-add.
        {"main", "quick_add_submit", R"({"id":"1","text":"milk","kind":"task"})",
         "ERR Command quick_add_submit not allowed by ACL"},
        {"quick-add", "quick_add_submit", R"({"id":"1","text":"milk","kind":"task"})",
         "ERR Vellumtide is not open."},
        {"quick-add", "quick_add_hide", "{}", "null"},
        {"win-1", "quick_add_hide", "{}", "ERR Command quick_add_hide not allowed by ACL"},
        {"quick-add", "desktop_info", "{}", "ERR Command desktop_info not allowed by ACL"},
        {"quick-add", "plugin:event|emit", R"({"event":"x"})", "null"},
        {"quick-add", "plugin:opener|open_url", R"({"url":"https://a"})",
         "ERR Command plugin:opener|open_url not allowed by ACL"},
        {"main", "plugin:fs|read_file", "{}", "ERR Command plugin:fs|read_file not allowed by ACL"},
        // An unknown label is refused everywhere, even for names that do not exist.
        {"settings", "desktop_info", "{}", "ERR Command desktop_info not allowed by ACL"},
        {"win-", "desktop_info", "{}", "ERR Command desktop_info not allowed by ACL"},
        {"win-x", "nothing", "{}", "ERR Command nothing not allowed by ACL"},
        {"", "plugin:event|emit", R"({"event":"x"})",
         "ERR Command plugin:event|emit not allowed by ACL"},
        // Decoding, key by key in parameter order; the first fault answers.
        {"main", "set_background", R"({"on":true})",
         "ERR command set_background missing required key reason"},
        {"main", "set_background", R"({"reason":"mcp","on":null})",
         "ERR invalid args `on` for command `set_background`: invalid type: null, expected a "
         "boolean"},
        {"main", "set_background", R"({"reason":7,"on":"yes"})",
         "ERR invalid args `reason` for command `set_background`: invalid type: integer `7`, "
         "expected a string"},
        {"main", "mcp_respond", R"({"id":1,"status":70000,"body":""})",
         "ERR invalid args `status` for command `mcp_respond`: invalid value: integer `70000`, "
         "expected u16"},
        {"main", "mcp_respond", R"({"id":-1,"status":200,"body":""})",
         "ERR invalid args `id` for command `mcp_respond`: invalid value: integer `-1`, expected "
         "u64"},
        {"main", "mcp_respond", R"({"id":18446744073709551615,"status":65535,"body":"x"})",
         "false"},
        {"main", "mcp_respond", R"({"id":1.5,"status":200,"body":""})",
         "ERR invalid args `id` for command `mcp_respond`: invalid type: floating point `1.5`, "
         "expected u64"},
        {"main", "lan_send", R"({"sock":4294967296,"text":"x"})",
         "ERR invalid args `sock` for command `lan_send`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"main", "folder_search", R"({"query":"a","limit":null})", "[]"},
        {"main", "folder_search", R"({"query":"a","limit":3.0})", "[]"},
        {"main", "folder_search", R"({"query":"a","limit":1e300})", "[]"},
        {"main", "folder_search", R"({"query":"a","limit":1.5})",
         "ERR invalid args `limit` for command `folder_search`: invalid value: floating point "
         "`1.5`, expected u64"},
        {"main", "folder_search", R"({"query":"a","limit":"5"})",
         "ERR invalid args `limit` for command `folder_search`: invalid type: string \"5\", "
         "expected u64"},
        {"main", "model_download", R"({"repo":"r","file":"f","onProgress":5})",
         "ERR invalid args `onProgress` for command `model_download`: invalid type: integer `5`, "
         "expected a channel"},
        {"main", "control_pointer", R"({"event":[1]})",
         "ERR invalid args `event` for command `control_pointer`: invalid type: sequence, "
         "expected a map"},
        {"main", "plugin:event|listen", R"({"event":"x"})",
         "ERR command plugin:event|listen missing required key handler"},
    };
    for (const Case& c : cases) {
        // A new page for each row, so no row waits behind an earlier call of the same page.
        auto page = std::make_shared<TestPage>(c.window);
        // `args` is parsed here; the text "null" becomes a JSON null, which a command without
        // parameters accepts like an empty object. The streamed text names the row that failed.
        EXPECT_EQ(bench.call(page, c.command, json::parse(c.args)), c.expected)
            << c.window << " " << c.command << " " << c.args;
    }
}

// Checks the list of signatures against the handlers a new host has bound. EXPECT rather than
// ASSERT lets one run name every command without a handler.
TEST(Dispatch, EveryCommandOfTheContractIsBound) {
    Bench bench;
    int host_commands = 0;
    for (const Signature& sig : all_signatures()) {
        EXPECT_NE(bench.table.find(sig.name), nullptr) << sig.name;
        if (!sig.name.starts_with("plugin:")) ++host_commands;
    }
    // The loop alone would not notice a signature missing from the list, so the number outside
    // "plugin:" is fixed too. It has to change whenever such a command is added or removed.
    EXPECT_EQ(host_commands, 58);
}

TEST(Dispatch, TasksAnswerFromTheWorkerPoolAndHandlersCannotAnswerTwice) {
    Bench bench;
    // Replies twice on purpose; only "first" may reach the caller.
    bench.table.on_task("update_check", [](Call, Reply reply) {
        reply(Answer(json::value("first")));
        reply(Answer(json::value("second")));
    });
    auto where = std::make_shared<std::promise<std::thread::id>>();
    auto answered_on = where->get_future();
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto page = std::make_shared<TestPage>("main");
    bench.dispatcher.dispatch(page, Invocation{"update_check", json::object()},
                              [where, answers](core::Result<Answer> r) {
                                  // Only the first answer sets the promise, as a second set_value
                                  // would throw. The count still records any further answer.
                                  if ((*answers)++ == 0)
                                      where->set_value(std::this_thread::get_id());
                                  EXPECT_EQ(std::get<json::value>(*r), json::value("first"));
                              });
    const auto thread = test_support::get_within(answered_on, "the task's answer");
    ASSERT_TRUE(thread.has_value());
    // The UI poster in Bench runs work on the thread that posts it, so an answer on another thread
    // shows that the task did not run on the dispatching one.
    EXPECT_NE(*thread, std::this_thread::get_id());
    // The first answer wakes the test while the handler may still be about to reply again, so the
    // runtime is stopped before the answers are counted.
    bench.runtime.stop();
    EXPECT_EQ(*answers, 1);
}

// A quick task starts on the dispatching thread, before dispatch returns; its answer may still
// come from anywhere.
TEST(Dispatch, AQuickTaskStartsOnTheDispatchingThread) {
    Bench bench;
    std::thread::id started_on;
    std::thread answering;
    // Notes the thread it starts on, then leaves the answer to a second thread. That thread copies
    // `reply`, because the handler returns before the answer is given.
    bench.table.on_quick_task("home_http", [&](Call, Reply reply) {
        started_on = std::this_thread::get_id();
        answering = std::thread([reply] { reply(Answer(json::value("later"))); });
    });
    auto page = std::make_shared<TestPage>("main");
    EXPECT_EQ(bench.call(page, "home_http", json::object{{"request", json::object()}}),
              R"("later")");
    EXPECT_EQ(started_on, std::this_thread::get_id());
    // A std::thread destroyed while still joinable ends the process.
    answering.join();
}

TEST(Dispatch, AThrowingHandlerAnswersAFailure) {
    Bench bench;
    // Takes the place of the host's own engine_status. The exception must not escape the
    // dispatcher; its text is appended to a fixed sentence.
    bench.table.on_ui("engine_status",
                      [](Call&) -> core::Result<Answer> { throw std::runtime_error("boom"); });
    auto page = std::make_shared<TestPage>("main");
    EXPECT_EQ(bench.call(page, "engine_status", json::object()),
              "ERR Vellumtide ran into an unexpected problem: boom");
}

TEST(Dispatch, APagesSynchronousCallsAnswerInTheirOrderWhileOtherPagesGoOn) {
    Bench bench;
    // A blocking-pool command held until the test lets it go.
    std::promise<void> release;
    // A shared_future can be copied into the handler, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    bench.table.on_blocking<"engine_status">([released] {
        released.wait();
        return core::Result<json::value>(json::value("status"));
    });
    std::mutex lock;
    std::vector<std::string> order;  // guarded by lock
    std::condition_variable answered;
    // Builds a callback that notes its name on arrival. It refers to the test's locals, which is
    // why the test waits for all three answers before it ends.
    auto record = [&](std::string what) {
        return [&, what](core::Result<Answer>) {
            std::lock_guard guard(lock);
            order.push_back(what);
            answered.notify_all();
        };
    };
    auto main = std::make_shared<TestPage>("main");
    auto other = std::make_shared<TestPage>("win-1");
    // The first call occupies the blocking thread, the second could answer at once but belongs to
    // the same page, and the third comes from another page.
    bench.dispatcher.dispatch(main, Invocation{"engine_status", json::object()}, record("status"));
    bench.dispatcher.dispatch(main, Invocation{"desktop_info", json::object()}, record("main"));
    bench.dispatcher.dispatch(other, Invocation{"desktop_info", json::object()}, record("other"));
    {
        std::unique_lock guard(lock);
        // The other page is not held back; the main page's later call waits its turn.
        ASSERT_TRUE(answered.wait_for(guard, 30s, [&] { return !order.empty(); }));
        // "main" in this list would mean that the page's second call had overtaken its first.
        EXPECT_EQ(order, std::vector<std::string>{"other"});
    }
    release.set_value();
    std::unique_lock guard(lock);
    // The predicate is tested before waiting, so answers that arrived earlier are not missed.
    ASSERT_TRUE(answered.wait_for(guard, 30s, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"other", "status", "main"}));
}

// A deferred command answers from another thread whenever the other program does; the page's
// later calls wait for it, other pages do not, and one that throws still lets the page go on.
TEST(Dispatch, ADeferredCallHoldsItsPagesLaterCallsUntilItAnswers) {
    Bench bench;
    std::mutex lock;
    // An empty Reply until the handler stores one, which ASSERT_TRUE(held) checks further down.
    Reply held;                      // guarded by lock
    std::vector<std::string> order;  // guarded by lock
    std::condition_variable answered;
    // Returns without answering: the call stays open until the stored reply is used.
    bench.table.on_deferred("control_notice", [&](Call, Reply reply) {
        std::lock_guard guard(lock);
        held = std::move(reply);
    });
    bench.table.on_deferred("control_power",
                            [](Call, Reply) { throw std::runtime_error("no bus"); });
    auto record = [&](std::string what) {
        return [&, what](core::Result<Answer> r) {
            std::lock_guard guard(lock);
            // A success adds the bare name and a failure adds its text, so an unexpected error
            // shows up in the comparison of the order.
            order.push_back(what + (r ? "" : " " + r.error().text));
            answered.notify_all();
        };
    };
    auto main = std::make_shared<TestPage>("main");
    auto other = std::make_shared<TestPage>("win-1");
    const json::object notice{{"title", "t"}, {"body", "b"}};
    bench.dispatcher.dispatch(main, Invocation{"control_notice", notice}, record("notice"));
    bench.dispatcher.dispatch(main, Invocation{"desktop_info", json::object()}, record("main"));
    bench.dispatcher.dispatch(other, Invocation{"desktop_info", json::object()}, record("other"));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(answered.wait_for(guard, 30s, [&] { return !order.empty(); }));
        EXPECT_EQ(order, std::vector<std::string>{"other"});
        ASSERT_TRUE(held);
    }
    std::thread service([&] {
        Reply reply;
        {
            std::lock_guard guard(lock);
            // Copied out so that the lock is free when the reply is called: replying may run
            // record's callback on this very thread, which takes the same lock and would deadlock.
            reply = held;
        }
        reply(Answer(json::value(nullptr)));
    });
    service.join();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(answered.wait_for(guard, 30s, [&] { return order.size() == 3; }));
        EXPECT_EQ(order, (std::vector<std::string>{"other", "notice", "main"}));
    }
    // This handler throws without having replied. The failure has to count as the page's answer,
    // or the desktop_info call after it would wait for ever.
    EXPECT_EQ(bench.call(main, "control_power", json::object{{"action", "lock"}}),
              "ERR Vellumtide ran into an unexpected problem: no bus");
    EXPECT_EQ(bench.call(main, "desktop_info", json::object()), desktop_info_answer());
}

TEST(Dispatch, DesktopInfoAndEngineStatusAgreeOnTheEnginePort) {
    // The port differs from the usual 8131, so an answer with a built-in number instead of the
    // configured one would fail.
    app::Host host{app::Settings{.dirs = core::app_dirs_under(::testing::TempDir() + "vt-port"),
                                 .engine = {.port = 18131},
                                 .worker_threads = 1,
                                 .blocking_threads = 1}};
    core::set_ui_poster([](core::UiTask task) { task(); });
    auto page = std::make_shared<TestPage>("main");
    auto ask = [&](std::string name) {
        std::promise<json::value> out;
        host.dispatcher().dispatch(page, Invocation{name, json::object()},
                                   [&](core::Result<Answer> r) {
                                       // A failed call becomes null, on which at() throws, so an
                                       // error cannot pass for a port.
                                       out.set_value(r ? std::get<json::value>(*r) : nullptr);
                                   });
        auto f = out.get_future();
        EXPECT_EQ(f.wait_for(30s), std::future_status::ready) << name;
        return f.get();
    };
    EXPECT_EQ(ask("desktop_info").at("enginePort"), 18131);
    EXPECT_EQ(ask("engine_status").at("port"), 18131);
}

TEST(Events, ReachOnlyListeningPagesInOrderAndEndWithThePage) {
    Bench bench;
    auto main = std::make_shared<TestPage>("main");
    auto quick = std::make_shared<TestPage>("quick-add");
    // Listening answers an id, here 1 and then 2 for a second page, so ids are not counted per
    // page. Events later carry this id, and unlisten needs it; 9 is the channel they are sent on.
    EXPECT_EQ(bench.call(main, "plugin:event|listen",
                         json::parse(R"({"event":"ping","handler":{"$channel":9}})")),
              "1");
    EXPECT_EQ(bench.call(quick, "plugin:event|listen",
                         json::parse(R"({"event":"other","handler":{"$channel":4}})")),
              "2");
    // Sent by the other page, so the events have to cross from one window to another; the payloads
    // 0, 1 and 2 make their order visible.
    for (int i = 0; i < 3; ++i)
        bench.call(quick, "plugin:event|emit",
                   json::parse(R"({"event":"ping","payload":)" + std::to_string(i) + "}"));
    const auto sent = main->sent();
    // ASSERT, because the loop below indexes into the list.
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].first, 9u);
        EXPECT_EQ(json::serialize(sent[i].second),
                  R"({"event":"ping","id":1,"payload":)" + std::to_string(i) + "}");
    }
    // This page listens for "other" only, and sending "ping" itself does not bring it back.
    EXPECT_TRUE(quick->sent().empty());

    // emit_to reaches only the named window.
    bench.call(main, "plugin:event|emit_to",
               json::parse(R"({"target":"quick-add","event":"ping"})"));
    // The main page does listen for "ping", so an unchanged count shows that the target was
    // respected.
    EXPECT_EQ(main->sent().size(), 3u);
    bench.call(main, "plugin:event|emit_to", json::parse(R"({"target":"main","event":"ping"})"));
    ASSERT_EQ(main->sent().size(), 4u);
    // An event sent without a payload arrives with an explicit null.
    EXPECT_EQ(json::serialize(main->sent()[3].second), R"({"event":"ping","id":1,"payload":null})");

    bench.call(main, "plugin:event|unlisten", json::parse(R"({"event":"ping","eventId":1})"));
    bench.call(main, "plugin:event|emit", json::parse(R"({"event":"ping"})"));
    // The same emit reached this page before; after unlisten with id 1 the count stays at 4.
    EXPECT_EQ(main->sent().size(), 4u);
}

TEST(Channels, ASendToAPageThatHasGoneFails) {
    auto page = std::make_shared<TestPage>("main");
    Channel channel(page, 3);
    EXPECT_TRUE(channel.send(json::value(1)).has_value());
    // The page object still exists here and only reports itself as gone; the last send comes after
    // the test has let go of it. Both must fail with the same text.
    page->set_alive(false);
    EXPECT_EQ(channel.send(json::value(2)).error().text, kPageGone);
    page.reset();
    EXPECT_EQ(channel.send(json::value(3)).error().text, kPageGone);
}

}  // namespace
}  // namespace vt::bridge
