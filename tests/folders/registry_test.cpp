// Granting, forgetting and flagging folders, and the two access checks, on real trees.

#include "fixture.h"

namespace vt::folders {
namespace {

using testing::write_file;

// The resolve functions return these texts bare; answers that come through run carry `ERR ` in
// front.
constexpr std::string_view kNotThere = "That file or folder is not there any more.";
constexpr std::string_view kNotLetIn =
    "Vellumtide may only open folders you have let it into (Settings \u203a This computer).";
constexpr std::string_view kTurnOn =
    "Turn on Allow changes for this folder first (Files \u203a Access).";

// Starts with nothing granted, unlike the fixture for file operations.
class Registry : public testing::FoldersTest {};

TEST_F(Registry, ChecksResolveLinksDotsAndWholeComponents) {
    const auto music = root() / "Music";
    write_file(music / "a.mp3");
    // Shares its first letters with Music, so a check that compared paths as plain text prefixes
    // would let it in by mistake.
    write_file(root() / "Music2" / "b.mp3");
    write_file(root() / "Videos" / "c.mp4");
    write_file(root() / "outside" / "secret.txt");
    // Two links lead out of the granted folder and one, `into-music`, leads in from outside; where
    // a link ends decides, not where it lies.
    std::filesystem::create_directory_symlink(root() / "outside", music / "escape");
    std::filesystem::create_symlink(root() / "outside" / "secret.txt", music / "secret-link");
    std::filesystem::create_directory_symlink(music, root() / "outside" / "into-music");
    grant(music);
    const FolderList list = load_folders(data());

    const struct {
        std::string path;
        std::string expected;  // the resolved path, or the message
    } cases[] = {
        {(music / "a.mp3").string(), (music / "a.mp3").string()},
        {music.string(), music.string()},
        {music.string() + "/", music.string()},
        {(music / "." / "a.mp3").string(), (music / "a.mp3").string()},
        {(music / ".." / "Music" / "a.mp3").string(), (music / "a.mp3").string()},
        // A link that enters the granted folder is judged by where it leads.
        {(root() / "outside" / "into-music" / "a.mp3").string(), (music / "a.mp3").string()},
        {(music / ".." / "Videos" / "c.mp4").string(), std::string(kNotLetIn)},
        {(root() / "Music2" / "b.mp3").string(), std::string(kNotLetIn)},
        {(music / "escape" / "secret.txt").string(), std::string(kNotLetIn)},
        {(music / "secret-link").string(), std::string(kNotLetIn)},
        {(music / "missing.mp3").string(), std::string(kNotThere)},
        {"", std::string(kNotThere)},
        {(music / "a.mp3").string() + std::string("\0/../x", 6), std::string(kNotThere)},
    };
    // The last case holds a NUL after `a.mp3`. A system call would stop reading there and find the
    // granted file, so the whole string has to be refused before that. An empty path is answered
    // in the same way as a missing file.
    for (const auto& c : cases) {
        auto r = resolve_for_reading(list, c.path);
        EXPECT_EQ(r ? r->string() : r.error().text, c.expected) << c.path;
    }
    // This file was readable just above; the grant was made without changes, so only the stricter
    // check refuses it.
    auto change = resolve_for_change(list, (music / "a.mp3").string());
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().text, kTurnOn);
    // Only the granted folder itself is a root. Whatever lies inside it is not, even though it may
    // be read.
    EXPECT_TRUE(is_granted_root(list, music));
    EXPECT_FALSE(is_granted_root(list, music / "a.mp3"));
}

TEST_F(Registry, TheFirstContainingFolderDecidesAboutChanges) {
    write_file(root() / "ana" / "Music" / "a.mp3");
    // Both grants contain the song. The outer one comes first with changes off, so it decides,
    // although the inner one would allow them. Swapping these two lines would turn the result
    // round.
    grant(root() / "ana", false);
    grant(root() / "ana" / "Music", true);
    const auto song = (root() / "ana" / "Music" / "a.mp3").string();
    auto r = resolve_for_change(load_folders(data()), song);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kTurnOn);

    // A folder that no longer resolves is skipped, and the next one decides.
    FolderList list = {{(root() / "gone").string(), "gone", 1, false},
                       {(root() / "ana" / "Music").string(), "Music", 2, true}};
    EXPECT_TRUE(resolve_for_change(list, song));
}

TEST_F(Registry, PickGrantsForgetsAndFlags) {
    EXPECT_EQ(run("folders_list"), "[]");
    // Flagging a folder that is not in the list is an error, whereas forgetting one succeeds.
    EXPECT_EQ(run("folder_allow_changes", {{"path", "/anything"}, {"on", true}}),
              "ERR That folder is not let in.");

    const auto music = root() / "Music";
    write_file(music / "cover.png", "png");
    std::string seen_title;
    // The answer is a roundabout spelling of Music, to show that the resolved path is what gets
    // stored. `sub` has to exist by the time of the pick, or the `..` after it could not be
    // resolved.
    answer_dialogs_with(music.string() + "/sub/..");
    dialogs().observe_folder = [&](const platform::FolderDialog& d) { seen_title = d.title; };
    std::filesystem::create_directory(music / "sub");

    const json::value picked = ok("folder_pick");
    EXPECT_EQ(seen_title, "Let Vellumtide into a folder");
    EXPECT_EQ(picked.at("path"), json::value(music.string()));
    EXPECT_EQ(picked.at("name"), "Music");
    // The time is in milliseconds: the same moment in seconds would be about a thousand times
    // smaller and fail this check.
    EXPECT_GT(picked.at("added").to_number<std::uint64_t>(), 1700000000000u);
    EXPECT_EQ(picked.at("changes"), false);
    EXPECT_EQ(run("folders_list"), "[" + json::serialize(picked) + "]");
    // Picking has two effects that must stay in step: the entry on disk and the live scope, which
    // is checked here.
    EXPECT_TRUE(scope().contains(music / "cover.png"));

    // Allowing changes, then granting the same folder again: one entry, at the end, changes off.
    write_file(root() / "Other" / "x");
    answer_dialogs_with((root() / "Other").string());
    ok("folder_pick");
    EXPECT_EQ(run("folder_allow_changes", {{"path", music.string()}, {"on", true}}), "null");
    EXPECT_TRUE(load_folders(data()).front().changes);
    answer_dialogs_with(music.string());
    ok("folder_pick");
    // The list was Music, Other. Granting Music again drops its old entry and appends a new one,
    // giving Other, Music. The move matters, as the first containing folder decides about changes.
    const FolderList list = load_folders(data());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Other");
    EXPECT_EQ(list[1].path, music.string());
    EXPECT_FALSE(list[1].changes);

    // Forget matches the stored text exactly; another spelling removes nothing but succeeds.
    EXPECT_EQ(run("folder_forget", {{"path", music.string() + "/"}}), "null");
    EXPECT_EQ(load_folders(data()).size(), 2u);
    EXPECT_EQ(run("folder_forget", {{"path", music.string()}}), "null");
    EXPECT_EQ(load_folders(data()).size(), 1u);
    // Forgetting takes the folder out of the live scope at once and leaves the other grant alone.
    EXPECT_FALSE(scope().contains(music / "cover.png"));
    EXPECT_TRUE(scope().contains(root() / "Other" / "x"));
}

TEST_F(Registry, PickAnswersCancelNonLocalAndVanishedChoices) {
    answer_dialogs_with("");
    // Cancelling the dialog is a success with a null answer, so a caller must expect null where it
    // otherwise gets an entry.
    EXPECT_EQ(run("folder_pick"), "null");
    answer_dialogs_with("sftp://host/share");
    EXPECT_EQ(run("folder_pick"), "ERR URL is not a valid path");
    answer_dialogs_with((root() / "nowhere").string());
    EXPECT_EQ(run("folder_pick"), "ERR No such file or directory (os error 2)");
    // Its display form would never resolve back to it: refused, and the list stays as it was.
    std::filesystem::create_directory(root() / "caf\xE9");
    // A lone E9 byte is no valid UTF-8, although the file system accepts it in a name.
    answer_dialogs_with((root() / "caf\xE9").string());
    EXPECT_EQ(run("folder_pick"),
              "ERR That folder\u2019s location is not valid text, so Vellumtide cannot let it in. "
              "Rename it and try again.");
    EXPECT_TRUE(load_folders(data()).empty());
    // The root of the file system has no last component: its name is its path.
    answer_dialogs_with("/");
    EXPECT_EQ(ok("folder_pick").at("name"), "/");
    // Exactly one entry: none of the refused or cancelled picks before it left anything in the
    // list.
    EXPECT_TRUE(load_folders(data()).size() == 1);
}

TEST_F(Registry, ForgetOnAFirstRunWritesAnEmptyList) {
    EXPECT_EQ(run("folder_forget", {{"path", "/nowhere"}}), "null");
    std::ifstream in(data() / "folders.json");
    // There was nothing to forget, yet the list is saved all the same, so the file now exists and
    // holds an empty array.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
}

TEST_F(Registry, StartUpAdmitsTheFoldersThatStillResolve) {
    write_file(root() / "Pictures" / "a.png");
    grant(root() / "Pictures");
    FolderList list = load_folders(data());
    // The vanished folder is put first, so a start-up that stopped at the first failure would
    // never reach Pictures.
    list.insert(list.begin(), Folder{(root() / "gone").string(), "gone", 1, false});
    ASSERT_TRUE(save_folders(data(), list));

    // A scope and an Env of its own play the part of a new start: what `fresh` contains can only
    // have come through the callback given here, not from the fixture's host.
    shell::LocalScope fresh;
    core::Runtime runtime(1, 1);
    bridge::EventHub events;
    Env env{.data_folder = data(),
            .runtime = runtime,
            .allow_in_scope = [&](const std::filesystem::path& p) { fresh.allow(p); }};
    // The scope is examined right after this call, so the folders must have been admitted by the
    // time it returns.
    admit_granted_folders(env);
    EXPECT_TRUE(fresh.contains(root() / "Pictures" / "a.png"));
    EXPECT_FALSE(fresh.contains(root() / "elsewhere"));
}

}  // namespace
}  // namespace vt::folders
