#pragma once
// The system's file dialogs: the folder picker and the save dialog.
//
// Both are asked for from any thread and never block the UI thread: the request is posted to
// it, the dialog is shown there without a nested loop, and the answer comes back through a
// callback. linux/dialogs.cpp implements them with GTK's native file choosers; AnsweringDialogs
// below stands in for them where there is no screen.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime.h"

namespace vt::platform {

// The shell's text for a chosen location that is not a local file-system path.
inline constexpr std::string_view kNotALocalPath = "URL is not a valid path";

struct FileFilter {
    std::string name;                     // "PDF"
    std::vector<std::string> extensions;  // {"pdf"}: files named *.pdf
    bool operator==(const FileFilter&) const = default;
};

struct FolderDialog {
    std::string title;  // no starting folder, no filters
};

struct SaveDialog {
    std::string title;
    std::string suggested_name;
    std::vector<FileFilter> filters;
};

// What the user chose: a local path, or a location that is not one (`local` empty, `uri` set).
struct DialogChoice {
    std::optional<std::filesystem::path> local;
    std::string uri;
};
// Nothing when the user cancelled.
using DialogAnswer = std::optional<DialogChoice>;
// Called exactly once, on the UI thread.
using DialogDone = std::function<void(DialogAnswer)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Any thread.
    virtual void pick_folder(FolderDialog request, DialogDone done) = 0;
    virtual void save_file(SaveDialog request, DialogDone done) = 0;
};

// GTK's native file choosers (GtkFileChooserNative). Create on the UI thread after the toolkit
// is initialised; keep alive for the whole run.
std::unique_ptr<Dialogs> make_system_dialogs();

// A test seam: answers every dialog at once, on the UI thread, with one fixed answer: an empty
// answer is a cancel, an absolute path is chosen as a local path, anything else stands for a
// location that is not a local path. Each request is shown to `observe_*` first.
class AnsweringDialogs final : public Dialogs {
public:
    explicit AnsweringDialogs(std::string answer) : answer_(std::move(answer)) {}

    std::function<void(const FolderDialog&)> observe_folder;
    std::function<void(const SaveDialog&)> observe_save;

    void pick_folder(FolderDialog request, DialogDone done) override {
        if (observe_folder) observe_folder(request);
        answer(std::move(done));
    }
    void save_file(SaveDialog request, DialogDone done) override {
        if (observe_save) observe_save(request);
        answer(std::move(done));
    }

private:
    void answer(DialogDone done) const {
        DialogAnswer chosen;
        if (!answer_.empty()) {
            chosen.emplace();
            if (std::filesystem::path(answer_).is_absolute()) {
                chosen->local = std::filesystem::path(answer_);
            } else {
                chosen->uri = answer_;
            }
        }
        core::post_to_ui([done = std::move(done), chosen = std::move(chosen)]() mutable {
            done(std::move(chosen));
        });
    }

    std::string answer_;
};

}  // namespace vt::platform
