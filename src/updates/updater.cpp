/*
 * Finds, proves and installs new versions. run_check drives it: fetch_feed and read_feed produce
 * an offer, is_newer weighs it against the running version, download brings the package into
 * memory, and the minisign signature and then the release manifest decide whether it is kept in
 * env.state.prepared. install_prepared takes it from there, for update_now or at the program's
 * end. Progress goes through the fields under status_lock, which status() reads; the waiting
 * package has prepared_lock, and no function here holds both. Checks block, so the timer and
 * update_check hand them to spawn_long.
 */
#include <charconv>
#include <chrono>
#include <memory>
#include <variant>

#include <boost/asio/steady_timer.hpp>

#include "core/app_info.h"
#include "core/base64.h"
#include "core/http_client.h"
#include "platform/installation.h"
#include "updates/build_settings.h"
#include "updates/detail/install.h"
#include "updates/minisign.h"
#include "updates/updates.h"

namespace vt::updates {
namespace {

namespace fs = std::filesystem;

// A feed is a few kilobytes; a package is the whole program.
constexpr std::size_t kFeedLimit = 1024 * 1024;
// A package of exactly 1 GiB still passes, as both tests in download() ask for more than this.
constexpr std::size_t kPackageLimit = std::size_t(1) << 30;
constexpr int kRedirects = 10;
constexpr auto kConnectLimit = std::chrono::seconds(30);
// Limits the whole request, where stall_limit only counts silence: a server sending one byte every
// 20 seconds never trips a 30-second stall limit, but is cut off here after 60.
constexpr auto kFeedLimitTime = std::chrono::seconds(60);
// A stalled download must not keep `checking` set for the rest of the run.
constexpr auto kPackageLimitTime = std::chrono::hours(1);

// ---- Versions -----------------------------------------------------------------------------------

struct Version {
    std::vector<std::uint64_t> numbers;
    std::vector<std::string> pre;  // empty for a release
};

// Reads the whole text as an unsigned decimal, or answers nothing: a sign, a space, an empty text
// and a value beyond 64 bits all fail, while "007" is 7. To read_version nothing means an
// unreadable version; to compare_pre it means a word.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character it cannot use ("12x" gives 12), so
    // the end must be compared too.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps empty parts and answers at least one: "1..2" gives "1", "" and "2". read_version relies on
// that to refuse such texts. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(by);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// "v1.7.0-beta.2+b5" loses its "v" and everything from "+" on, then divides at the first "-" into
// numbers {1, 7, 0} and pre {"beta", "2"}.
std::optional<Version> read_version(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Must come before the search for "-", which build metadata may contain: in "1.7.0+a-b" the
    // last number would otherwise read "0+a" and make the version unreadable.
    text = text.substr(0, text.find('+'));
    const auto dash = text.find('-');
    Version v;
    for (auto part : split(text.substr(0, dash), '.')) {
        auto n = number(part);
        if (!n) return std::nullopt;
        v.numbers.push_back(*n);
    }
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            v.pre.emplace_back(part);
        }
    }
    return v;
}

// -1, 0 or 1 as a pre-release identifier sorts before, with or after another.
int compare_pre(std::string_view a, std::string_view b) {
    // By value "2" sorts before "11"; as text it would sort after it.
    const auto na = number(a);
    const auto nb = number(b);
    if (na && nb) return *na < *nb ? -1 : *na > *nb;
    // Two words also reach this line, but two empty optionals compare equal, so they go on to the
    // text comparison.
    if (na != nb) return na ? -1 : 1;  // numbers sort before words
    return a < b ? -1 : a > b;
}

// ---- The feed -----------------------------------------------------------------------------------

struct Offer {
    std::string version;
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

// An absent member and one of another type look the same to the caller, so a numeric `version`
// makes read_feed turn to `name`.
std::optional<std::string> text_member(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

core::Result<Offer> read_feed(std::string_view body) {
    boost::system::error_code ec;
    json::value document = json::parse(body, ec);
    if (ec || !document.is_object()) return core::fail("The update feed could not be read.");
    const json::object& feed = document.get_object();
    Offer offer;
    auto version = text_member(feed, "version");
    if (!version) version = text_member(feed, "name");
    if (!version || version->empty()) return core::fail("The update feed names no version.");
    offer.version = *version;
    // An entry for this platform replaces the top level as a whole, so a url is never paired with
    // a signature from the other place. Without such an entry the top level is used.
    const json::object* entry = &feed;
    if (const auto* platforms = feed.if_contains("platforms")) {
        const auto* mine =
            platforms->is_object() ? platforms->get_object().if_contains(kPlatformKey) : nullptr;
        if (mine && mine->is_object()) entry = &mine->get_object();
    }
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !signature)
        return core::fail("The update feed offers nothing for this computer (" +
                          std::string(kPlatformKey) + ").");
    offer.url = std::move(*url);
    offer.signature = std::move(*signature);
    return offer;
}

// What feed and package requests have in common. The caller still has to set total_timeout, which
// differs between the two.
core::http::Request request_for(const Env& env, std::string url) {
    core::http::Request request;
    request.url = std::move(url);
    request.user_agent = std::string(core::kUserAgent);
    request.ca_file = env.settings.ca_file;
    request.max_redirects = kRedirects;
    request.connect_timeout = kConnectLimit;
    request.stall_limit = env.settings.stall_limit;
    request.keep_https = true;
    return request;
}

// The first feed that answers successfully, or the last failure.
core::Result<std::string> fetch_feed(const Env& env) {
    std::string failure = "No update feed is set.";
    // Order decides, not version: the first feed with a 2xx answer is used even if a later one
    // offers something newer, or if read_feed then cannot read its body.
    for (const std::string& address : env.settings.feeds) {
        auto request = request_for(env, address);
        request.headers.emplace_back("accept", "application/json");
        request.total_timeout = kFeedLimitTime;
        auto answer = core::http::fetch(request, kFeedLimit);
        if (const auto* failed = std::get_if<core::http::SmallFailure>(&answer)) {
            failure = "The update feed could not be reached: " + failed->description;
            continue;
        }
        auto& response = std::get<core::http::SmallResponse>(answer);
        if (response.head.status < 200 || response.head.status > 299) {
            failure = "The update feed answered " + std::to_string(response.head.status) + " " +
                      core::http::reason_phrase(response.head.status) + ".";
            continue;
        }
        return std::move(response.body);
    }
    return core::fail(std::move(failure));
}

core::Result<std::vector<std::uint8_t>> download(const Env& env, const std::string& url) {
    auto request = request_for(env, url);
    request.total_timeout = kPackageLimitTime;
    std::vector<std::uint8_t> bytes;
    int status = 0;
    bool too_big = false;
    core::http::Handlers handlers;
    handlers.on_head = [&](const core::http::ResponseHead& head) {
        // Kept outside the handler so that the failure text can name it; it stays 0 when no
        // response head arrived.
        status = head.status;
        if (status < 200 || status > 299) return core::http::Step::Stop;
        if (head.content_length && *head.content_length > kPackageLimit) {
            too_big = true;
            return core::http::Step::Stop;
        }
        // Reserved only after the size test, so an oversized declared length never leads to an
        // allocation.
        if (head.content_length) bytes.reserve(*head.content_length);
        return core::http::Step::Continue;
    };
    handlers.on_block = [&](std::span<const char> block) {
        // Counted again here because a response may come without a declared length.
        if (bytes.size() + block.size() > kPackageLimit) {
            too_big = true;
            return core::http::Step::Stop;
        }
        bytes.insert(bytes.end(), block.begin(), block.end());
        return core::http::Step::Continue;
    };
    const auto outcome = core::http::perform(request, core::CancelWatch{}, handlers);
    // Tested first: an oversized package also ends as StoppedByCaller, and would otherwise be
    // reported as a server answering 200.
    if (too_big) return core::fail("The update could not be downloaded: it is too large.");
    if (outcome.end == core::http::End::StoppedByCaller || (status != 0 && status / 100 != 2))
        return core::fail("The update could not be downloaded: the server answered " +
                          std::to_string(status) + " " + core::http::reason_phrase(status) + ".");
    if (outcome.end != core::http::End::Complete)
        return core::fail("The update could not be downloaded: " + outcome.description);
    return bytes;
}

// ---- The status ---------------------------------------------------------------------------------

void set_status(Updates& state, auto change) {
    // `change` runs under the lock, so status() sees all its fields change together. It must not
    // call status() or set_status: one thread cannot lock a std::mutex twice.
    std::lock_guard guard(state.status_lock);
    change(state);
}

json::value text_or_null(const std::optional<std::string>& text) {
    return text ? json::value(json::string(*text)) : json::value(nullptr);
}

std::int64_t clock_now(const Settings& settings) {
    if (settings.clock) return settings.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- Installing ---------------------------------------------------------------------------------

// Install prepared: answers what was installed, or the failure.
core::Result<detail::Installed> install_prepared(Env& env) {
    std::optional<Prepared> update;
    {
        std::lock_guard guard(env.state.prepared_lock);
        // Taking the package out under the lock means that only one caller can install it. After a
        // successful update_now, install_on_exit therefore finds nothing left to do.
        update.swap(env.state.prepared);
    }
    if (!update) return core::fail(std::string(kNothingWaiting));
    auto result = [&]() -> core::Result<detail::Installed> {
        const auto here = platform::running_installation(env.install_root);
        if (!here) return core::fail(std::string(kNotInstalled));
        // Comes after the installation test, so a copy that cannot be updated keeps its engine
        // running.
        if (env.stop_engine) env.stop_engine();
        return detail::install(*here, *update, env.settings);
    }();
    if (!result) {
        // The update is gone for this run; later checks may fetch it again.
        set_status(env.state, [&](Updates& s) {
            // run_check returns at once while `ready` is set, so leaving it set would block
            // further checks in this run.
            s.ready = false;
            s.available.reset();
            s.error = result.error().text;
        });
    }
    return result;
}

}  // namespace

// An unreadable `running` answers false as well, so such a build is offered nothing.
bool is_newer(std::string_view offered, std::string_view running) {
    const auto a = read_version(offered);
    const auto b = read_version(running);
    if (!a || !b) return false;
    const std::size_t parts = std::max(a->numbers.size(), b->numbers.size());
    for (std::size_t i = 0; i < parts; ++i) {
        // Missing parts count as 0, which makes "1.7" and "1.7.0" equal.
        const std::uint64_t x = i < a->numbers.size() ? a->numbers[i] : 0;
        const std::uint64_t y = i < b->numbers.size() ? b->numbers[i] : 0;
        if (x != y) return x > y;
    }
    // With equal numbers, only a release offered over a pre-release is newer; two releases give
    // false.
    if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
    for (std::size_t i = 0; i < std::min(a->pre.size(), b->pre.size()); ++i) {
        if (const int c = compare_pre(a->pre[i], b->pre[i]); c != 0) return c > 0;
    }
    // All shared parts are equal, so the longer list wins: "beta.2" is newer than "beta".
    return a->pre.size() > b->pre.size();
}

Settings default_settings() {
    Settings settings;
    // Feeds are asked beta first, manifests production first. Both lists stop at the first usable
    // answer, so their order matters.
    settings.feeds = {std::string(kBuildBetaOrigin) + "/download/latest.json",
                      std::string(kBuildProductionOrigin) + "/download/latest.json"};
    settings.manifests.origins = {std::string(kBuildProductionOrigin),
                                  std::string(kBuildBetaOrigin)};
    settings.keys = {std::string(kBuildMldsa65Key), std::string(kBuildEd25519Key),
                     std::string(kBuildContext)};
    settings.update_key = std::string(kBuildUpdateKey);
    settings.packaged = platform::system_package().has_value();
    return settings;
}

json::object status(Env& env) {
    Updates& state = env.state;
    std::lock_guard guard(state.status_lock);
    json::object out;
    out["enabled"] = true;
    out["available"] = text_or_null(state.available);
    out["ready"] = state.ready;
    out["checking"] = state.checking;
    out["error"] = text_or_null(state.error);
    out["warning"] = text_or_null(state.warning);
    out["packaged"] = env.settings.packaged;
    return out;
}

void run_check(Env& env) {
    Updates& state = env.state;
    {
        std::lock_guard guard(state.status_lock);
        // A proved update ends checking for this run, unless installing it fails and
        // install_prepared clears the flag.
        if (state.ready) return;
        state.checking = true;
        state.error.reset();
        state.warning.reset();
    }
    auto stop_with_error = [&](std::string text) {
        set_status(state, [&](Updates& s) {
            s.checking = false;
            s.error = std::move(text);
        });
    };

    auto body = fetch_feed(env);
    if (!body) return stop_with_error(body.error().text);
    auto offer = read_feed(*body);
    if (!offer) return stop_with_error(offer.error().text);
    if (!is_newer(offer->version, core::running_version())) {
        set_status(state, [](Updates& s) { s.checking = false; });
        return;
    }
    const std::string version = offer->version;
    // Published before the download, so a page can name the version while the package is still on
    // its way.
    set_status(state, [&](Updates& s) { s.available = version; });

    auto package = download(env, offer->url);
    if (!package) return stop_with_error(package.error().text);
    const auto key_text = core::base64_decode(env.settings.update_key);
    const auto signature_text = core::base64_decode(offer->signature);
    if (!key_text) return stop_with_error(std::string(kMinisignBadKey));
    if (!signature_text) return stop_with_error(std::string(kMinisignBadSignature));
    auto signed_by_maker = verify_minisign(
        std::string_view(reinterpret_cast<const char*>(key_text->data()), key_text->size()),
        std::string_view(reinterpret_cast<const char*>(signature_text->data()),
                         signature_text->size()),
        *package);
    if (!signed_by_maker) return stop_with_error(signed_by_maker.error().text);

    // Reached only with a valid minisign signature; the manifest is a second proof and cannot
    // replace the first.
    const ReleaseCheck check =
        verify_release(version, *package, env.settings.manifests, env.settings.keys);
    const Decision decision = decide(check, version, clock_now(env.settings));
    if (decision.install == Install::Refused) {
        set_status(state, [&](Updates& s) {
            s.checking = false;
            s.available.reset();
            s.error = decision.text;
        });
        env.events.emit("update-refused",
                        json::object{{"version", version},
                                     {"why", decision.text},
                                     {"missing", check.result == CheckResult::Missing}});
        return;
    }
    if (decision.install == Install::AllowedWithWarning) {
        set_status(state, [&](Updates& s) { s.warning = decision.text; });
        env.events.emit("update-unsigned",
                        json::object{{"version", version}, {"why", decision.text}});
    }
    if (!env.settings.packaged) {
        std::lock_guard guard(state.prepared_lock);
        // Stored before `ready` is set, so whoever sees `ready` finds the package in place. The
        // bytes are moved, so `package` must not be read after this.
        state.prepared = Prepared{version, std::move(*package)};
    }
    set_status(state, [](Updates& s) {
        s.ready = true;
        s.checking = false;
    });
    env.events.emit("update-ready", json::object{{"version", version}});
}

void start_background(Env& env) {
    struct Loop : std::enable_shared_from_this<Loop> {
        Env& env;
        boost::asio::steady_timer timer;
        Loop(Env& e) : env(e), timer(e.runtime.worker()) {}
        void wait(std::chrono::milliseconds delay) {
            timer.expires_after(delay);
            timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
                // Returning without a new wait drops the last reference the timer held, which ends
                // the loop.
                if (ec) return;
                // The next check is due one period after this one starts, however long this one
                // takes. A check may download for minutes: it gets a thread of its own.
                self->wait(self->env.settings.period);
                self->env.runtime.spawn_long([self] { run_check(self->env); });
            });
        }
    };
    // No one else keeps the Loop: the pending wait owns it through `self`, and each wait passes it
    // on to the next.
    std::make_shared<Loop>(env)->wait(env.settings.first_wait);
    // What an install cut short left behind, and the versions this one replaced once it runs.
    env.runtime.spawn_long([&env] {
        if (const auto here = platform::running_installation(env.install_root)) detail::tidy(*here);
    });
}

void install_on_exit(Env& env) {
    if (env.settings.packaged) return;
    (void)install_prepared(env);
}

std::optional<std::filesystem::path> restart_failed(Env& env) {
    const auto here = platform::running_installation(env.install_root);
    std::optional<std::string> previous;
    // Emptied even if the call then answers nothing, so a switch is rolled back at most once.
    previous.swap(env.switched_from);
    if (!here || !previous) return std::nullopt;
    detail::roll_back(*here, *previous);
    return here->root / *previous / here->program;
}

void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_ui<"update_status">([&env]() -> core::Result<json::value> { return status(env); });
    table.on_task<"update_check">([&env](bridge::NoArgs, bridge::Call, bridge::Reply reply) {
        // Shared because it is needed in two places: by the task once it runs, or below if
        // spawn_long does not take the task. A failed check still answers with the status, whose
        // `error` tells why.
        auto shared = std::make_shared<bridge::Reply>(std::move(reply));
        const bool started = env.runtime.spawn_long([&env, shared] {
            run_check(env);
            (*shared)(bridge::Answer(json::value(status(env))));
        });
        if (!started) (*shared)(core::fail("Vellumtide is closing."));
    });
    table.on_ui<"update_now">([&env]() -> core::Result<json::value> {
        // Nothing is taken or changed: the status still tells what the package manager will
        // bring.
        if (env.settings.packaged) return core::fail(std::string(kThroughPackageManager));
        auto installed = install_prepared(env);
        if (!installed) return std::unexpected(installed.error());
        // Recorded before restarting, because restart_failed needs it if the new program does not
        // start.
        env.switched_from = installed->previous;
        if (env.restart) env.restart(installed->program);
        return nullptr;
    });
}

}  // namespace vt::updates
