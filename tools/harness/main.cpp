// The headless harness: the program's command table and dispatcher without windows, speaking
// JSON lines on standard input and output. See the README for the protocol.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "app/host.h"
#include "core/app_info.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/dialogs.h"
#include "platform/installation.h"
#include "platform/process.h"
#include "platform/x_session.h"

namespace {

using namespace vt;
namespace asio = boost::asio;

std::mutex g_out_lock;  // one line at a time on standard output

void write_line(const json::value& v) {
    std::string text = json::serialize(v);
    text += '\n';
    std::lock_guard guard(g_out_lock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Stands for the UI thread, as the GLib main loop does in the program: one thread runs posted
// tasks one at a time, in order, and between them reads the calls from standard input, so that
// a call reaches the dispatcher without a hand-over between threads.
class UiLoop {
public:
    UiLoop() : input_(context_, 0) {}  // standard input
    // Standard input is the process's, not ours to close; it is left blocking, as it was given.
    ~UiLoop() {
        hand_back_input();
        (void)input_.release();
    }

    void post(core::UiTask task) { asio::post(context_, std::move(task)); }

    // Calls `on_line` with each line of standard input that is not blank, on this thread, and
    // `on_end` once input has ended; runs posted tasks until quit().
    void run_until_quit(std::function<void(std::string)> on_line, std::function<void()> on_end) {
        on_line_ = std::move(on_line);
        on_end_ = std::move(on_end);
        read();
        context_.run();
    }

    // Posted tasks that are already queued still run. Any thread.
    void quit() {
        asio::post(context_, [this] {
            guard_.reset();
            boost::system::error_code ec;
            input_.cancel(ec);
        });
    }

    // Standard input back in blocking mode, as this process was given it, for the program that
    // takes this process's place or shares the descriptor. UI thread.
    void hand_back_input() {
        boost::system::error_code ec;
        input_.native_non_blocking(false, ec);
    }

private:
    void read() {
        input_.async_read_some(
            asio::buffer(block_), [this](boost::system::error_code ec, std::size_t size) {
                if (ec == asio::error::operation_aborted) return;
                buffered_.append(block_.data(), size);
                std::size_t start = 0;
                for (std::size_t end; (end = buffered_.find('\n', start)) != std::string::npos;
                     start = end + 1)
                    take(buffered_.substr(start, end - start));
                buffered_.erase(0, start);
                if (!ec) return read();
                // The end of input (or a read that failed, which ends it too): a last line without
                // its line end still counts.
                take(std::exchange(buffered_, {}));
                on_end_();
            });
    }

    void take(std::string text) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) return;
        on_line_(std::move(text));
    }

    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_{context_.get_executor()};
    asio::posix::stream_descriptor input_;
    std::array<char, 64 * 1024> block_{};
    std::string buffered_;  // read and not yet a whole line
    std::function<void(std::string)> on_line_;
    std::function<void()> on_end_;
};

class HarnessPage final : public bridge::Page {
public:
    explicit HarnessPage(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    bool alive() const override { return true; }
    core::Result<void> send(std::uint32_t channel, json::value message) override {
        json::object line;
        line["channel"] = channel;
        line["message"] = std::move(message);
        write_line(line);
        return {};
    }

private:
    std::string label_;
};

// Counts calls that have not answered yet, so the end of input can wait for them.
class Pending {
public:
    void add() {
        std::lock_guard guard(lock_);
        ++count_;
    }
    void done() {
        {
            std::lock_guard guard(lock_);
            --count_;
        }
        idle_.notify_all();
    }
    // Answers whether every call answered within `limit`.
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return idle_.wait_for(guard, limit, [&] { return count_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int count_ = 0;
};

json::value error_line(const json::value& id, std::string text) {
    json::object line;
    line["id"] = id;
    line["err"] = std::move(text);
    return line;
}

void usage() {
    std::fputs(
        "usage: vellumtide-harness [--data-dir DIR] [--mcp-port N] [--mcp-answer-wait-ms MS]\n"
        "                          [--mcp-read-deadline-ms MS] [--dialog-answer PATH]\n"
        "                          [--code-host URL] [--api-origin URL] [--model-hub URL]\n"
        "                          [--ca-file FILE] [--lan-bind ADDRESS] [--lan-handshake-ms MS]\n"
        "                          [--lan-stall-ms MS]\n"
        "                          [--control-run-limit-ms MS] [--mail-connect-limit-ms MS]\n"
        "                          [--mail-tls-limit-ms MS] [--mail-stall-ms MS]\n"
        "                          [--engine-port N] [--engine-health-limit-ms MS]\n"
        "                          [--engine-archive NAME=SIZE:SHA256]...\n"
        "                          [--update-feed URL]... [--update-origin URL]...\n"
        "                          [--update-key BASE64] [--release-keys MLDSA65:ED25519:CONTEXT]\n"
        "                          [--update-clock SECONDS] [--update-first-wait-ms MS]\n"
        "                          [--update-period-ms MS] [--update-stall-ms MS]\n"
        "                          [--update-lock-wait-ms MS] [--update-die-at-step N]\n"
        "       vellumtide-harness --version\n"
        "Reads one JSON call a line on standard input, writes answers, channel messages and\n"
        "events as JSON lines on standard output.\n",
        stderr);
}

// After the end of input, calls still running get this long to answer. Downloads and a starting
// engine server are cancelled first and answer at once; what is left are short tasks.
constexpr std::chrono::milliseconds kPendingLimit{5000};

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything is opened: the updater asks a new version this to prove it starts.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", std::string(core::running_version()).c_str());
        return 0;
    }
    app::Settings settings;
    std::optional<std::string> dialog_answer;
    bool update_feeds_given = false;
    bool update_origins_given = false;
    // A malformed number in an option is a usage error, not a crash.
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--data-dir" && i + 1 < argc) {
                settings.dirs = core::app_dirs_under(argv[++i]);
            } else if (arg == "--mcp-port" && i + 1 < argc) {
                settings.mcp.port = std::uint16_t(std::stoul(argv[++i]));
            } else if (arg == "--mcp-answer-wait-ms" && i + 1 < argc) {
                settings.mcp.answer_wait = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--mcp-read-deadline-ms" && i + 1 < argc) {
                settings.mcp.read_deadline = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--lan-bind" && i + 1 < argc) {
                settings.lan.bind_address = argv[++i];
            } else if (arg == "--lan-handshake-ms" && i + 1 < argc) {
                settings.lan.handshake_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--lan-stall-ms" && i + 1 < argc) {
                settings.lan.stall_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--mail-connect-limit-ms" && i + 1 < argc) {
                settings.mail.connect_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--mail-tls-limit-ms" && i + 1 < argc) {
                settings.mail.tls_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--mail-stall-ms" && i + 1 < argc) {
                settings.mail.stall_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--control-run-limit-ms" && i + 1 < argc) {
                settings.control.run_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--dialog-answer" && i + 1 < argc) {
                dialog_answer = argv[++i];
            } else if (arg == "--code-host" && i + 1 < argc) {
                settings.engine.code_host = argv[++i];
            } else if (arg == "--api-origin" && i + 1 < argc) {
                settings.engine.api_origin = argv[++i];
            } else if (arg == "--model-hub" && i + 1 < argc) {
                settings.engine.model_hub = argv[++i];
            } else if (arg == "--ca-file" && i + 1 < argc) {
                settings.engine.ca_file = argv[++i];
                settings.updates.ca_file = settings.engine.ca_file;
                settings.updates.manifests.ca_file = settings.engine.ca_file;
            } else if (arg == "--update-feed" && i + 1 < argc) {
                if (!update_feeds_given) settings.updates.feeds.clear();
                update_feeds_given = true;
                settings.updates.feeds.push_back(argv[++i]);
            } else if (arg == "--update-origin" && i + 1 < argc) {
                // Manifest origins in the order they are tried.
                if (!update_origins_given) settings.updates.manifests.origins.clear();
                update_origins_given = true;
                settings.updates.manifests.origins.push_back(argv[++i]);
            } else if (arg == "--update-key" && i + 1 < argc) {
                settings.updates.update_key = argv[++i];
            } else if (arg == "--release-keys" && i + 1 < argc) {
                const std::string keys = argv[++i];
                const auto first = keys.find(':');
                const auto second = keys.find(':', first == std::string::npos ? 0 : first + 1);
                if (first == std::string::npos || second == std::string::npos) {
                    usage();
                    return 2;
                }
                settings.updates.keys = {keys.substr(0, first),
                                         keys.substr(first + 1, second - first - 1),
                                         keys.substr(second + 1)};
            } else if (arg == "--update-clock" && i + 1 < argc) {
                const std::int64_t now = std::stoll(argv[++i]);
                settings.updates.clock = [now] { return now; };
            } else if (arg == "--update-first-wait-ms" && i + 1 < argc) {
                settings.updates.first_wait = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--update-period-ms" && i + 1 < argc) {
                settings.updates.period = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--update-stall-ms" && i + 1 < argc) {
                settings.updates.stall_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
                settings.updates.manifests.stall_limit = settings.updates.stall_limit;
            } else if (arg == "--update-lock-wait-ms" && i + 1 < argc) {
                settings.updates.install_lock_wait =
                    std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--update-die-at-step" && i + 1 < argc) {
                // The install ends this process, as a power cut or a kill would, at that step.
                const unsigned long at = std::stoul(argv[++i]);
                settings.updates.on_install_step = [at, seen = 0ul]() mutable {
                    if (++seen == at) platform::kill_self();
                };
            } else if (arg == "--engine-port" && i + 1 < argc) {
                settings.engine.port = std::uint16_t(std::stoul(argv[++i]));
            } else if (arg == "--engine-health-limit-ms" && i + 1 < argc) {
                settings.engine.health_limit = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--engine-archive" && i + 1 < argc) {
                // NAME=SIZE:SHA256
                const std::string fact = argv[++i];
                const auto eq = fact.find('=');
                const auto colon = fact.rfind(':');
                if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
                    usage();
                    return 2;
                }
                settings.engine.archive_facts[fact.substr(0, eq)] = {
                    std::stoull(fact.substr(eq + 1, colon - eq - 1)), fact.substr(colon + 1)};
            } else {
                usage();
                return 2;
            }
        }
    } catch (const std::exception&) {
        usage();
        return 2;
    }

    // The session ends at the end of input or when the harness is asked to end (SIGTERM, SIGINT,
    // SIGHUP), whichever comes first. Set up before any other thread starts.
    auto [end_trigger, end_watch] = core::make_cancel_signal();
    auto end = std::make_shared<core::CancelTrigger>(std::move(end_trigger));
    platform::on_termination_request([end] { end->fire(); });
    // As the program does, the harness ends through its exit steps when its X connection breaks.
    // (Only connections of its own: the harness has no toolkit.)
    platform::on_display_lost([end](platform::DisplayLoss) { end->fire(); });

    UiLoop ui;
    core::set_ui_poster([&ui](core::UiTask task) { ui.post(std::move(task)); });
    // The file dialogs answer at once with the given path; each one shown is printed as a line.
    std::optional<platform::AnsweringDialogs> dialogs;
    if (dialog_answer) {
        dialogs.emplace(*dialog_answer);
        dialogs->observe_folder = [](const platform::FolderDialog& d) {
            json::object line;
            line["dialog"] = "folder";
            line["title"] = d.title;
            write_line(line);
        };
        dialogs->observe_save = [](const platform::SaveDialog& d) {
            json::object line;
            line["dialog"] = "save";
            line["title"] = d.title;
            line["name"] = d.suggested_name;
            json::array filters;
            for (const auto& f : d.filters) {
                json::array extensions;
                for (const auto& e : f.extensions) extensions.push_back(json::string(e));
                filters.push_back(json::object{{"name", f.name}, {"extensions", extensions}});
            }
            line["filters"] = filters;
            write_line(line);
        };
    }
    app::Host host(std::move(settings), dialogs ? &*dialogs : nullptr);
    host.events().set_observer([](const std::string& name, const json::value& payload) {
        json::object line;
        line["event"] = name;
        line["payload"] = payload;
        write_line(line);
    });
    // update_now: once its answer is out, the installed new version takes over this process
    // with the same arguments and the same standard input and output.
    const std::vector<std::string> args(argv + 1, argv + argc);
    host.updates().restart = [&ui, &args, &host](std::filesystem::path program) {
        ui.post([&ui, &args, &host, program = std::move(program)] {
            std::lock_guard guard(g_out_lock);
            std::fflush(stdout);
            ui.hand_back_input();
            const core::Failure failure = platform::restart_as(program, args);
            std::fprintf(stderr, "vellumtide-harness: %s\n", failure.text.c_str());
            // This process goes on as the version it was: "current" names it again.
            (void)updates::restart_failed(host.updates());
        });
    };
    host.start_background();
    bridge::Dispatcher& dispatcher = host.dispatcher();

    std::map<std::string, std::shared_ptr<HarnessPage>> pages;  // touched on the UI loop only
    Pending pending;

    const auto on_line = [&](std::string text) {
        pending.add();
        boost::system::error_code ec;
        json::value line = json::parse(text, ec);
        if (ec || !line.is_object()) {
            write_line(
                error_line(nullptr, "the harness could not read this line as a JSON object"));
            pending.done();
            return;
        }
        auto& obj = line.as_object();
        json::value id = obj.contains("id") ? obj["id"] : json::value(nullptr);
        const auto* cmd = obj.if_contains("cmd");
        const auto* window = obj.if_contains("window");
        if (!cmd || !cmd->is_string() || (window && !window->is_string())) {
            write_line(error_line(id, "the harness needs \"cmd\" as a string"));
            pending.done();
            return;
        }
        bridge::Invocation invocation;
        invocation.name = std::string(cmd->get_string());
        if (const auto* body = obj.if_contains("body")) {
            auto bytes = body->is_string() ? core::base64_decode(body->get_string()) : std::nullopt;
            if (!bytes) {
                write_line(error_line(id, "the harness needs \"body\" as Base64"));
                pending.done();
                return;
            }
            bridge::RawBody raw{bridge::Bytes(bytes->begin(), bytes->end()), {}};
            if (const auto* headers = obj.if_contains("headers"); headers && headers->is_object()) {
                for (const auto& [k, v] : headers->get_object()) {
                    if (v.is_string())
                        raw.headers.emplace_back(std::string(k), std::string(v.get_string()));
                }
            }
            invocation.payload = std::move(raw);
        } else if (const auto* args = obj.if_contains("args")) {
            invocation.payload = *args;
        }
        const std::string label = window ? std::string(window->get_string()) : std::string("main");
        auto& page = pages[label];
        if (!page) page = std::make_shared<HarnessPage>(label);

        dispatcher.dispatch(page, std::move(invocation),
                            [id, &pending](core::Result<bridge::Answer> answer) {
                                json::object out;
                                out["id"] = id;
                                if (!answer) {
                                    out["err"] = answer.error().text;
                                } else if (auto* bytes = std::get_if<bridge::Bytes>(&*answer)) {
                                    out["bytes"] = core::base64_encode(*bytes);
                                } else {
                                    out["ok"] = std::get<json::value>(*answer);
                                }
                                write_line(out);
                                pending.done();
                            });
    };
    const auto on_end = [&] { end->fire(); };

    // The exit steps of the program, then a bounded wait for the calls still running.
    std::thread closer([&, end_watch = end_watch] {
        while (!end_watch.wait_for(std::chrono::hours(1))) {
        }
        host.exit_steps();
        (void)pending.wait_idle(kPendingLimit);
        ui.quit();
    });

    ui.run_until_quit(on_line, on_end);
    closer.join();
    const core::Stopped stopped = host.runtime().stop();
    // A task abandoned at the deadline still uses what main owns: end without destructors.
    if (stopped == core::Stopped::Abandoned) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}
