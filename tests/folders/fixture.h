/*
 * Gives each test a running host on its own scratch folder and lets it invoke commands by name.
 * call and call_raw build an invocation from JSON or from raw bytes with headers, dispatch hands
 * it over and blocks until the answer arrives, and text_of, run and ok turn the answer into
 * something easy to compare. grant writes straight to the folder list on disk that the commands
 * work from, so it takes effect after the host has been built.
 */
#pragma once
// A real command table with the folder commands, a real dispatcher and a fresh temporary tree
// for each test. Dialogs answer at once with whatever the test sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "app/host.h"
#include "folders/folders.h"
#include "scratch.h"
#include "test_page.h"

namespace vt::folders::testing {

namespace fs = std::filesystem;

inline fs::path fresh_root() {
    return test_support::fresh_scratch("vt-folders");
}

inline void write_file(const fs::path& p, std::string_view content = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

class FoldersTest : public ::testing::Test {
protected:
    FoldersTest() {
        // Dialog answers come back "on the UI thread": here, at once on the posting thread.
        core::set_ui_poster([](core::UiTask task) { task(); });
    }
    ~FoldersTest() override {
        // Stops the runtime before deleting the tree its work uses; the members themselves are
        // destroyed only after this body. The error_code overload keeps a failed removal from
        // throwing out of a destructor.
        host_.runtime().stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    const fs::path& data() const { return host_.dirs().config; }
    shell::LocalScope& scope() { return host_.scope(); }
    Env& env() { return host_.folders(); }
    // Assigns into the existing object because host_ holds its address. The assignment replaces
    // the observers too, so set those afterwards.
    void answer_dialogs_with(std::string answer) { dialogs_ = platform::AnsweringDialogs(answer); }
    platform::AnsweringDialogs& dialogs() { return dialogs_; }

    // Adds a folder to folders.json, as granting it would.
    void grant(const fs::path& folder, bool changes = false) {
        // Appends, so the order of grants is the order in which folders are consulted. The folder
        // must exist, since canonical throws otherwise. The host's scope is not told: a test about
        // scope has to go through `folder_pick`.
        FolderList list = load_folders(data());
        list.push_back(Folder{display_path(fs::canonical(folder)),
                              fs::canonical(folder).filename().string(), 1, changes});
        ASSERT_TRUE(save_folders(data(), list));
    }

    core::Result<bridge::Answer> call(std::string name, json::value args = json::object()) {
        bridge::Invocation inv;
        inv.name = std::move(name);
        inv.payload = std::move(args);
        return dispatch(std::move(inv));
    }
    core::Result<bridge::Answer> call_raw(std::string name, std::string body,
                                          std::vector<bridge::Header> headers) {
        bridge::Invocation inv;
        inv.name = std::move(name);
        inv.payload = bridge::RawBody{bridge::Bytes(body.begin(), body.end()), std::move(headers)};
        return dispatch(std::move(inv));
    }

    // The JSON answer, or the failure text prefixed with "ERR ".
    std::string text_of(const core::Result<bridge::Answer>& r) {
        if (!r) return "ERR " + r.error().text;
        // Exactly one of two kinds of answer: JSON is serialized, bytes follow a prefix so that
        // they cannot be taken for JSON.
        if (const auto* v = std::get_if<json::value>(&*r)) return json::serialize(*v);
        const auto& b = std::get<bridge::Bytes>(*r);
        return "BYTES " + std::string(b.begin(), b.end());
    }
    std::string run(std::string name, json::value args = json::object()) {
        return text_of(call(std::move(name), std::move(args)));
    }
    json::value ok(std::string name, json::value args = json::object()) {
        auto r = call(name, std::move(args));
        // A failure is recorded without ending the test, and the caller gets JSON null. A bytes
        // answer gives null as well.
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().text);
        if (!r || !std::holds_alternative<json::value>(*r)) return nullptr;
        return std::get<json::value>(*r);
    }

private:
    core::Result<bridge::Answer> dispatch(bridge::Invocation inv) {
        // The promise turns the dispatcher's callback into a plain wait. With no answer in 30
        // seconds the test sees `ERR no answer` instead of hanging.
        std::promise<core::Result<bridge::Answer>> answer;
        auto done = answer.get_future();
        host_.dispatcher().dispatch(
            page_, std::move(inv),
            [&answer](core::Result<bridge::Answer> r) { answer.set_value(std::move(r)); });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return core::fail("no answer");
        return done.get();
    }

    // The order of these members matters. host_ builds its folders from root_ and takes the
    // address of dialogs_, so both must be constructed before it and destroyed after it.
    fs::path root_ = fresh_root();
    platform::AnsweringDialogs dialogs_{""};
    app::Host host_{app::Settings{.dirs = core::app_dirs_under(root_ / "appdata"),
                                  .worker_threads = 1,
                                  .blocking_threads = 1},
                    &dialogs_};
    std::shared_ptr<test_support::TestPage> page_ = std::make_shared<test_support::TestPage>();
};

}  // namespace vt::folders::testing
