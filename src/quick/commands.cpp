// The four quick-add commands and the shortcut's handler. Everything here runs on the UI thread.

#include "core/text.h"
#include "quick/quick.h"

namespace vt::quick {
namespace {

// An absent shortcut turns the shortcut off, and set_shortcut treats one made only of white space
// the same way.
struct ShortcutArgs {
    std::optional<std::string> shortcut;
    static constexpr auto fields() {
        return std::tuple(bridge::field("shortcut", &ShortcutArgs::shortcut));
    }
};

// Only text is trimmed and cut on its way to the main page; id and kind are passed on as they
// came.
struct SubmitArgs {
    std::string id;
    std::string text;
    std::string kind;
    static constexpr auto fields() {
        return std::tuple(bridge::field("id", &SubmitArgs::id),
                          bridge::field("text", &SubmitArgs::text),
                          bridge::field("kind", &SubmitArgs::kind));
    }
};

struct ResultArgs {
    std::string id;
    bool ok = false;
    std::string message;
    static constexpr auto fields() {
        return std::tuple(bridge::field("id", &ResultArgs::id),
                          bridge::field("ok", &ResultArgs::ok),
                          bridge::field("message", &ResultArgs::message));
    }
};

// An unset window_exists counts as no such window, since calling an empty std::function would
// throw.
bool exists(const Env& env, std::string_view label) {
    return env.window_exists && env.window_exists(label);
}

// The first `count` code points of valid UTF-8.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    // A byte offset that next_code_point moves past one whole character at a time, so the cut
    // never splits a sequence. For "aéb" and a count of 2 it goes 0, 1, 3, and the answer is "aé".
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) core::next_code_point(text, at);
    return text.substr(0, at);
}

// The callback holds a reference to env, so each press uses the window functions as they are set
// at that moment, including any filled in after the shortcut was registered.
core::Result<void> add_shortcut(Env& env, const std::string& text) {
    if (!env.shortcuts) return core::fail("there are no global shortcuts on this display");
    return env.shortcuts->add(text, [&env] { toggle_box(env); });
}

// Reports quick.shortcut as it stands at the call, so set_shortcut must update it first. The
// caller holds the lock.
json::value shortcut_answer(const Quick& quick, const std::optional<std::string>& error) {
    json::object out;
    out["shortcut"] = quick.shortcut ? json::value(*quick.shortcut) : json::value(nullptr);
    out["error"] = error ? json::value(*error) : json::value(nullptr);
    return out;
}

// A refused shortcut comes back as a normal answer with its error field set, so the page learns in
// one reply what went wrong and which shortcut is recorded.
json::value set_shortcut(Env& env, const std::optional<std::string>& argument) {
    Quick& quick = env.state;
    std::lock_guard guard(quick.lock);
    std::optional<std::string> wanted;
    if (argument) {
        const std::string_view trimmed = core::trim_white_space(*argument);
        if (!trimmed.empty()) wanted = std::string(trimmed);
    }
    // Compared after trimming, so " Ctrl+K " leaves a registered "Ctrl+K" untouched. Clearing when
    // nothing is set also ends here.
    if (wanted == quick.shortcut) return shortcut_answer(quick, std::nullopt);

    // Only the registration goes here; quick.shortcut keeps the old text until the new one is
    // accepted, because the failure path registers it again from there.
    if (quick.shortcut && env.shortcuts) env.shortcuts->remove(*quick.shortcut);
    if (!wanted) {
        quick.shortcut.reset();
        return shortcut_answer(quick, std::nullopt);
    }
    auto added = add_shortcut(env, *wanted);
    if (added) {
        quick.shortcut = wanted;
        return shortcut_answer(quick, std::nullopt);
    }
    // The previous shortcut keeps working; if it cannot be had back, nothing better is left.
    if (quick.shortcut) (void)add_shortcut(env, *quick.shortcut);
    return shortcut_answer(quick, *wanted + " could not be used: another app may hold it. (" +
                                      added.error().text + ")");
}

}  // namespace

void toggle_box(Env& env) {
    if (!exists(env, kBoxLabel)) return;
    if (env.box_visible && env.box_visible()) {
        if (env.hide_box) env.hide_box();
        return;
    }
    // Stays empty when no work area is known, and show_box then centres the box.
    std::optional<BoxPlace> place;
    if (env.pointer_work_area) {
        if (auto area = env.pointer_work_area()) place = place_box(*area);
    }
    if (env.show_box) env.show_box(place);
    // Sent on opening only, after the box is shown; the hiding branch has already returned.
    env.events.emit("quick-add-open", nullptr);
}

void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_ui<"quick_add_shortcut", ShortcutArgs>(
        [&env](ShortcutArgs& args) -> core::Result<json::value> {
            return set_shortcut(env, args.shortcut);
        });

    table.on_ui<"quick_add_submit", SubmitArgs>(
        [&env](SubmitArgs& args) -> core::Result<json::value> {
            // Trimmed before it is cut, so leading white space uses up none of the kMaxText
            // characters: five spaces and 300 letters keep all the letters.
            const std::string_view text =
                first_code_points(core::trim_white_space(args.text), kMaxText);
            if (text.empty()) return core::fail("Nothing to add.");
            if (!exists(env, kMainLabel)) return core::fail("Vellumtide is not open.");
            json::object payload;
            payload["id"] = args.id;
            payload["text"] = text;
            payload["kind"] = args.kind;
            env.events.emit("quick-add", payload);
            // Null says only that the event was emitted; the outcome comes later through
            // quick_add_result.
            return json::value(nullptr);
        });

    table.on_ui<"quick_add_result", ResultArgs>(
        [&env](ResultArgs& args) -> core::Result<json::value> {
            if (!exists(env, kBoxLabel)) return core::fail("The quick add box is gone.");
            json::object payload;
            payload["id"] = args.id;
            payload["ok"] = args.ok;
            payload["message"] = args.message;
            env.events.emit("quick-add-result", payload);
            return json::value(nullptr);
        });

    // Succeeds even when there is no box to hide, unlike submit and result, which need their
    // window.
    table.on_ui<"quick_add_hide">([&env]() -> core::Result<json::value> {
        if (exists(env, kBoxLabel) && env.hide_box) env.hide_box();
        return json::value(nullptr);
    });
}

}  // namespace vt::quick
