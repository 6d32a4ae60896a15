// Search across the granted folders and songs below one, over the one bounded walk.

#include <fcntl.h>
#include <sys/stat.h>

#include "fixture.h"
#include "folders/detail/walk.h"

namespace vt::folders {
namespace {

using testing::write_file;

void set_modified(const std::filesystem::path& p, std::int64_t seconds) {
    const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names_of(const json::value& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries.as_array()) names.emplace_back(e.at("name").as_string());
    return names;
}

class Search : public testing::FoldersTest {};

TEST_F(Search, FindsEveryWordNewestFirstAcrossFolders) {
    const auto a = root() / "A";
    const auto b = root() / "B";
    write_file(a / "tax_return_2024.pdf");
    write_file(a / "deep" / "deeper" / "TAX-notes-2024.txt");
    write_file(b / "Tax 2024 scan.png");
    write_file(b / "tax_2023.pdf");
    write_file(b / "2024.txt");
    set_modified(a / "tax_return_2024.pdf", 1000);
    set_modified(a / "deep" / "deeper" / "TAX-notes-2024.txt", 3000);
    set_modified(b / "Tax 2024 scan.png", 2000);
    grant(a);
    grant(b);

    const json::value found = ok("folder_search", {{"query", " Tax\u3000 2024 "}});
    EXPECT_EQ(names_of(found), (std::vector<std::string>{"TAX-notes-2024.txt", "Tax 2024 scan.png",
                                                         "tax_return_2024.pdf"}));
    EXPECT_EQ(json::serialize(found.as_array()[2]),
              R"({"path":")" + (a / "tax_return_2024.pdf").string() +
                  R"(","name":"tax_return_2024.pdf","dir":false,"size":0,"modified":1000000})");

    EXPECT_EQ(run("folder_search", {{"query", "   "}}), "[]");
    EXPECT_EQ(run("folder_search", {{"query", "tax"}, {"limit", 0}}), "[]");
    EXPECT_EQ(ok("folder_search", {{"query", "tax"}, {"limit", 1}}).as_array().size(), 1u);
    EXPECT_EQ(ok("folder_search", {{"query", "tax"}, {"limit", nullptr}}).as_array().size(), 4u);
    EXPECT_EQ(run("folder_search", {{"query", "tax"}, {"limit", -1}}),
              "ERR invalid args `limit` for command `folder_search`: invalid value: integer `-1`, "
              "expected u64");
}

TEST_F(Search, LimitsAreCappedAndDefaulted) {
    const auto many = root() / "Many";
    for (int i = 0; i < 250; ++i) write_file(many / ("item" + std::to_string(i)));
    grant(many);
    EXPECT_EQ(ok("folder_search", {{"query", "item"}}).as_array().size(), 40u);
    EXPECT_EQ(ok("folder_search", {{"query", "item"}, {"limit", 1000}}).as_array().size(), 200u);
}

TEST_F(Search, SkipsExcludedAndHiddenNamesAndNeverFollowsLinks) {
    const auto g = root() / "G";
    write_file(g / "node_modules" / "report.js");
    write_file(g / ".git" / "report-hidden");
    write_file(g / "Library" / "report-lib");
    write_file(g / "AppData" / "report-app");
    write_file(g / "$RECYCLE.BIN" / "report-bin");
    write_file(g / "System Volume Information" / "report-svi");
    write_file(g / "library" / "report-lower");  // letter case matters
    write_file(g / "Library.txt");
    write_file(g / ".report");
    write_file(root() / "elsewhere" / "report-outside");
    std::filesystem::create_directory_symlink(root() / "elsewhere", g / "report-link");
    grant(g);

    const auto found = names_of(ok("folder_search", {{"query", "report"}}));
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"report-lower", "report-link"}));
    EXPECT_EQ(names_of(ok("folder_search", {{"query", "library"}})),
              (std::vector<std::string>{"Library.txt"}));
    const auto link = ok("folder_search", {{"query", "report-link"}}).as_array();
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].at("dir"), false);
}

// The one walk behind a command counts every entry it lists (hidden and excluded names, folders
// and the entries inside them) against kMaxExamined, across every folder it is given: rows start
// the count just short of the limit, so a handful of files shows where the walk stops. The full
// command over 40,000 real files is in slow/search_limit_test.cpp.
TEST_F(Search, TheWalkStopsWhereTheExaminedCountReachesTheLimit) {
    using detail::kMaxExamined;
    const auto a = root() / "A";
    write_file(a / "x1");
    write_file(a / ".hidden");
    write_file(a / "node_modules" / "inner");
    write_file(root() / "B" / "needle.txt");
    write_file(root() / "C" / "sub" / "needle.txt");
    struct Row {
        const char* name;
        std::vector<std::string> folders;
        std::size_t already_examined;
        bool found;
        std::size_t examined_after;
    };
    const Row rows[] = {
        {"the last entry the limit allows", {"B"}, kMaxExamined - 1, true, kMaxExamined},
        {"at the limit nothing is listed", {"B"}, kMaxExamined, false, kMaxExamined},
        // A: x1, .hidden and node_modules count, node_modules is not entered.
        {"after a folder of three", {"A", "B"}, kMaxExamined - 4, true, kMaxExamined},
        {"one short after a folder of three", {"A", "B"}, kMaxExamined - 3, false, kMaxExamined},
        {"a folder and its entry", {"C"}, kMaxExamined - 2, true, kMaxExamined},
        {"a folder counted, not entered", {"C"}, kMaxExamined - 1, false, kMaxExamined},
        {"far from the limit", {"A", "B", "C"}, 0, true, 6},
    };
    const auto is_needle = [](std::string_view name) { return name == "needle.txt"; };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        detail::WalkState state;
        state.examined = row.already_examined;
        state.limit = 10;
        for (const auto& folder : row.folders)
            detail::walk_folder(root() / folder, state, is_needle);
        EXPECT_EQ(!state.results.empty(), row.found);
        EXPECT_EQ(state.examined, row.examined_after);
    }
}

TEST_F(Search, SongsAreAudioNamesBelowOneFolderInPathOrder) {
    const auto m = root() / "Music";
    write_file(m / "Track.MP3");
    write_file(m / "b" / "a.b.flac");
    write_file(m / "B" / "z.Opus");
    write_file(m / "notes.mp3.txt");
    write_file(m / "mp3");
    write_file(m / ".hidden.mp3");
    write_file(m / "node_modules" / "x.mp3");
    write_file(m / "cover.jpg");
    write_file(root() / "Music2" / "other.mp3");
    grant(m);

    const json::value songs = ok("folder_songs", {{"path", m.string()}});
    std::vector<std::string> paths;
    for (const auto& e : songs.as_array()) paths.emplace_back(e.at("path").as_string());
    EXPECT_EQ(paths, (std::vector<std::string>{(m / "b" / "a.b.flac").string(),
                                               (m / "B" / "z.Opus").string(),
                                               (m / "Track.MP3").string()}));
    EXPECT_EQ(run("folder_songs", {{"path", (m / "Track.MP3").string()}}), "[]");
    EXPECT_EQ(run("folder_songs", {{"path", (root() / "Music2").string()}}),
              "ERR Vellumtide may only open folders you have let it into (Settings \u203a This "
              "computer).");
}

}  // namespace
}  // namespace vt::folders
