// Listing, reading, writing, creating, renaming, removing and saving, on real files.

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "fixture.h"
#include "platform/folder_io.h"

namespace vt::folders {
namespace {

using testing::write_file;

class FileOps : public testing::FoldersTest {
protected:
    // Music is granted with changes allowed, so a refusal in these tests comes from the operation
    // itself unless a test grants another folder.
    void SetUp() override {
        music_ = root() / "Music";
        std::filesystem::create_directories(music_);
        grant(music_, true);
    }
    std::string at(std::string_view rel) const { return (music_ / rel).string(); }
    // Folder and name travel as headers beside the raw body. They are passed on as given, so a
    // test has to percent-encode them itself where it wants that.
    std::string write(std::string_view folder, std::string_view name, std::string body = "x") {
        return text_of(
            call_raw("folder_write", std::move(body),
                     {{"x-folder", std::string(folder)}, {"x-file-name", std::string(name)}}));
    }
    std::filesystem::path music_;
};

TEST_F(FileOps, EntriesListFoldersFirstThenNamesInLowerCase) {
    write_file(music_ / "b.txt", "12345");
    write_file(music_ / "A.txt", "1");
    write_file(music_ / "\xC3\x89t\xC3\xA9.txt");  // Été sorts after every ASCII letter
    write_file(music_ / "a.txt.bak");
    write_file(music_ / ".hidden");
    write_file(music_ / "node_modules" / "x.js");
    write_file(music_ / "Zed" / "y");
    std::filesystem::create_directory_symlink(music_ / "Zed", music_ / "link-to-zed");
    ::utimensat(
        AT_FDCWD, at("b.txt").c_str(),
        std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{1700000000, 123456789}}.data(),
        0);

    const json::value entries = ok("folder_entries", {{"path", music_.string()}});
    std::vector<std::string> names;
    for (const auto& e : entries.as_array()) names.emplace_back(e.at("name").as_string());
    // `.hidden` is left out while `node_modules` stays. Names compare in lower case, so `A.txt`
    // comes just before `a.txt.bak`, and the link to a folder sorts among the files.
    EXPECT_EQ(names, (std::vector<std::string>{"node_modules", "Zed", "A.txt", "a.txt.bak", "b.txt",
                                               "link-to-zed", "\xC3\x89t\xC3\xA9.txt"}));
    const auto& b = entries.as_array()[4].as_object();
    // The time set above, 1700000000 s and 123456789 ns, is cut to whole milliseconds: 1700000000
    // * 1000 + 123 = 1700000000123. Comparing the serialized text also fixes the order of the
    // keys.
    EXPECT_EQ(json::serialize(b),
              R"({"path":")" + at("b.txt") +
                  R"(","name":"b.txt","dir":false,"size":5,"modified":1700000000123})");
    // Entry 1 is Zed: a folder reports size 0 even though it holds a file.
    EXPECT_EQ(entries.as_array()[1].at("size"), 0u);
    EXPECT_EQ(entries.as_array()[5].at("dir"), false);  // a link to a folder is no folder here

    // The path passes the access check, being inside a granted folder; the failure is the
    // operating system's own text for ENOTDIR.
    EXPECT_EQ(run("folder_entries", {{"path", at("b.txt")}}), "ERR Not a directory (os error 20)");
}

TEST_F(FileOps, ReadsAreBoundedOnTheMetadataFirst) {
    // 2 * 1024 * 1024 = 2'097'152 bytes. The limit is inclusive: this file is read whole and the
    // next one, a single byte longer, is refused.
    write_file(music_ / "exact.txt", std::string(2'097'152, 'a'));
    write_file(music_ / "over.txt", std::string(2'097'153, 'a'));
    write_file(music_ / "bad.txt", "ok\xFF");
    write_file(music_ / "bin", std::string("\0\x01\xFF", 3));
    std::filesystem::create_directory(music_ / "sub");

    EXPECT_EQ(ok("folder_read_text", {{"path", at("exact.txt")}}).as_string().size(), 2'097'152u);
    EXPECT_EQ(run("folder_read_text", {{"path", at("over.txt")}}),
              "ERR That file is too large to read here (over 2 MB).");
    // The byte FF never occurs in UTF-8. Reading as text puts U+FFFD (EF BF BD) in its place
    // instead of failing.
    EXPECT_EQ(run("folder_read_text", {{"path", at("bad.txt")}}), "\"ok\xEF\xBF\xBD\"");
    EXPECT_EQ(run("folder_read_text", {{"path", at("sub")}}), "ERR That is a folder.");
    // The length is spelled out because the literal holds a NUL: 6 characters of the prefix
    // text_of adds, plus 3 bytes of content.
    EXPECT_EQ(run("folder_read_bytes", {{"path", at("bin")}}), std::string("BYTES \0\x01\xFF", 9));
    EXPECT_EQ(run("folder_read_bytes", {{"path", at("sub")}}),
              "ERR That file is too large to open here (over 25 MB).");
    // A sparse file over the limit costs nothing to refuse.
    { std::ofstream big(music_ / "big.bin"); }
    // Growing a file this way writes no data. 25 * 1024 * 1024 = 26'214'400, so this is one byte
    // over, and the later resize lands exactly on the limit, which is allowed.
    std::filesystem::resize_file(music_ / "big.bin", 26'214'401);
    EXPECT_EQ(run("folder_read_bytes", {{"path", at("big.bin")}}),
              "ERR That file is too large to open here (over 25 MB).");
    std::filesystem::resize_file(music_ / "big.bin", 26'214'400);
    EXPECT_EQ(text_of(call("folder_read_bytes", {{"path", at("big.bin")}})).size(),
              6 + 26'214'400u);
}

TEST_F(FileOps, ReadsRefuseWhatIsNotAFileAndStopPastTheLimit) {
    // A named pipe with no writer would hold a blocking open or read for ever.
    ASSERT_EQ(::mkfifo((music_ / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(run("folder_read_text", {{"path", at("pipe")}}), "ERR That is not a file.");
    EXPECT_EQ(run("folder_read_bytes", {{"path", at("pipe")}}), "ERR That is not a file.");

    // The limit holds for the bytes actually read, not only for the size seen before reading.
    const auto fault = [](const std::filesystem::path& p, std::uint64_t limit) {
        // A successful read becomes a default error_code, so each expectation below can compare
        // one value whether the read failed or not.
        auto read = platform::read_file(p, limit);
        return read ? std::error_code() : read.error();
    };
    write_file(music_ / "grown.txt", std::string(4097, 'a'));
    EXPECT_EQ(fault(music_ / "grown.txt", 4096), platform::ReadFault::too_large);
    // The same 4097 bytes fail with a limit of 4096 and pass with 4097. On failure value_or gives
    // an empty string, whose size 0 fails the check without throwing.
    EXPECT_EQ(platform::read_file(music_ / "grown.txt", 4097).value_or("").size(), 4097u);
    EXPECT_EQ(fault(music_ / "pipe", 10), platform::ReadFault::not_a_file);
}

TEST_F(FileOps, RenameNeverReplaces) {
    write_file(music_ / "a.txt", "a");
    write_file(music_ / "b.txt", "b");
    std::filesystem::create_symlink(music_ / "gone", music_ / "dangling");
    // A plain POSIX rename would silently replace `b.txt`; rename_new has to report that the name
    // is taken.
    EXPECT_EQ(platform::rename_new(music_ / "a.txt", music_ / "b.txt"), std::errc::file_exists);
    // A dangling link occupies its name too, although a check that follows links would find
    // nothing there.
    EXPECT_EQ(platform::rename_new(music_ / "a.txt", music_ / "dangling"), std::errc::file_exists);
    // An empty error code means success, hence EXPECT_FALSE for the rename that goes through.
    EXPECT_FALSE(platform::rename_new(music_ / "a.txt", music_ / "c.txt"));
    // Both refused renames left source and target as they were: `b.txt` keeps its content, and
    // `a.txt` still had its own to take along to `c.txt`.
    EXPECT_EQ(ok("folder_read_text", {{"path", at("b.txt")}}), "b");
    EXPECT_EQ(ok("folder_read_text", {{"path", at("c.txt")}}), "a");
}

TEST_F(FileOps, WriteCreatesNewFilesOnly) {
    // Both headers arrive percent-encoded: `%2F` stands for the leading slash that substr(1) cut
    // off, and each `%C3%A9` decodes to the two UTF-8 bytes of é.
    const auto result = write("%2F" + music_.string().substr(1), "%C3%A9t%C3%A9.txt", "hello");
    ASSERT_TRUE(std::filesystem::exists(music_ / "\xC3\xA9t\xC3\xA9.txt")) << result;
    EXPECT_NE(result.find(R"("name":"été.txt","dir":false,"size":5,"modified":)"),
              std::string::npos)
        << result;

    const std::string m = music_.string();
    const std::string n240(240, 'n');
    // The cases run in order and share one folder. `hello.txt` is created by one row, refused as a
    // duplicate by the next row that names it, and then used as a folder to show that a file
    // cannot hold files.
    const struct {
        std::string folder, name, expected;
    } cases[] = {
        {m, "  spaced.txt  ", R"("name":"spaced.txt")"},
        {m, n240, R"("name":")" + n240 + "\""},
        {m, n240 + "n", "ERR That name cannot be used."},
        {m, "%20%20", "ERR That name cannot be used."},
        {m, "a%2Fb", "ERR That name cannot be used."},
        {m, "..", "ERR That name cannot be used."},
        {m, "\xC3\xA9.txt", "ERR That name cannot be used."},  // a non-ASCII byte: no name
        {m, "hello.txt", R"("name":"hello.txt")"},
        {m, "hello.txt", "ERR A file of that name is there already."},
        {m, "\xC3\xA9t\xC3\xA9.txt", "ERR That name cannot be used."},
        {at("hello.txt"), "x", "ERR That is not a folder."},
        {m + "/missing", "x", "ERR That file or folder is not there any more."},
        {root().string(), "x",
         "ERR Vellumtide may only open folders you have let it into "
         "(Settings \u203a This computer)."},
    };
    // Names are judged after decoding and trimming: `%20%20` ends up empty and `a%2Fb` gains a
    // slash, so both are refused. 240 characters pass and 241 do not. Searching for a part of the
    // answer is enough, as a success also carries a path and a time that are not compared.
    for (const auto& c : cases) {
        const std::string got = write(c.folder, c.name);
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << " -> " << got;
    }
    // A link of the same name, even a dangling one, is never written through.
    std::filesystem::create_symlink(root() / "target-outside", music_ / "dangling");
    EXPECT_EQ(write(m, "dangling"), "ERR A file of that name is there already.");
    // Creating the file through the link would have made this one, outside the granted folder.
    EXPECT_FALSE(std::filesystem::exists(root() / "target-outside"));

    EXPECT_EQ(text_of(call_raw("folder_write", "x", {{"x-file-name", "a"}})),
              "ERR No folder given.");
    // A header with raw non-ASCII bytes counts as absent, so it gets the same answer as no header
    // at all.
    EXPECT_EQ(text_of(call_raw("folder_write", "x", {{"x-folder", "\xC3\xA9"}})),
              "ERR No folder given.");
    // run sends a JSON payload, not a raw body, so there are no bytes to write even though the
    // folder is named.
    EXPECT_EQ(run("folder_write", {{"x-folder", m}}), "ERR Nothing to write.");
}

TEST_F(FileOps, ChangesNeedTheFolderToAllowThem) {
    write_file(root() / "Locked" / "a.txt");
    grant(root() / "Locked", false);
    const std::string locked = (root() / "Locked").string();
    const std::string msg =
        "ERR Turn on Allow changes for this folder first (Files \u203a Access).";
    // All four changing commands must give this same refusal. A new one needs the same check, or a
    // folder granted for reading only could be altered through it.
    EXPECT_EQ(write(locked, "b.txt"), msg);
    EXPECT_EQ(run("folder_mkdir", {{"path", locked}, {"name", "n"}}), msg);
    EXPECT_EQ(run("folder_rename", {{"path", locked + "/a.txt"}, {"name", "n"}}), msg);
    EXPECT_EQ(run("folder_remove", {{"path", locked + "/a.txt"}}), msg);
    EXPECT_TRUE(std::filesystem::exists(root() / "Locked" / "a.txt"));
}

TEST_F(FileOps, MkdirRenameAndRemove) {
    const std::string m = music_.string();
    // The blanks around the name are trimmed before the folder is made, as the returned path
    // shows.
    const json::value made = ok("folder_mkdir", {{"path", m}, {"name", " Albums "}});
    EXPECT_EQ(made.at("path"), json::value(at("Albums")));
    EXPECT_EQ(made.at("dir"), true);
    EXPECT_EQ(made.at("size"), 0u);
    EXPECT_EQ(run("folder_mkdir", {{"path", m}, {"name", "Albums"}}),
              "ERR Something of that name is there already.");
    write_file(music_ / "file");
    EXPECT_EQ(run("folder_mkdir", {{"path", m}, {"name", "file"}}),
              "ERR Something of that name is there already.");
    // folder_write answers the same mistake with a sentence of its own; here the operating
    // system's error comes through.
    EXPECT_EQ(run("folder_mkdir", {{"path", at("file")}, {"name", "x"}}),
              "ERR Not a directory (os error 20)");
    EXPECT_EQ(run("folder_mkdir", {{"path", m}, {"name", "a/b"}}), "ERR That name cannot be used.");

    write_file(music_ / "Albums" / "song.mp3", "abc");
    // A folder's own current name counts as taken, like any other existing name.
    EXPECT_EQ(run("folder_rename", {{"path", at("Albums")}, {"name", "Albums"}}),
              "ERR Something of that name is there already.");
    EXPECT_EQ(run("folder_rename", {{"path", at("Albums")}, {"name", "file"}}),
              "ERR Something of that name is there already.");
    // `Albums` and `albums` are different names to this test, so a change of case alone goes
    // through.
    const json::value renamed = ok("folder_rename", {{"path", at("Albums")}, {"name", "albums"}});
    EXPECT_EQ(renamed.at("path"), json::value(at("albums")));
    EXPECT_EQ(renamed.at("dir"), true);
    // Reaching the song by the folder's new name shows that the content moved along; its size is
    // the 3 bytes of `abc`.
    const json::value song =
        ok("folder_rename", {{"path", at("albums/song.mp3")}, {"name", "s.mp3"}});
    EXPECT_EQ(song.at("size"), 3u);
    // Refused although changes are allowed here: the stored entry would go on naming a path that
    // no longer exists.
    EXPECT_EQ(run("folder_rename", {{"path", m}, {"name", "x"}}),
              "ERR A folder you let in is renamed on the computer itself.");

    EXPECT_EQ(run("folder_remove", {{"path", m}}),
              "ERR A folder you let in is deleted on the computer itself.");
    // This resolves to Music itself, so the check has to work on the resolved path and not on the
    // text it was given.
    EXPECT_EQ(run("folder_remove", {{"path", m + "/albums/.."}}),
              "ERR A folder you let in is deleted on the computer itself.");
    // Removing a folder removes links inside it, never what they point at.
    write_file(root() / "keep" / "precious");
    std::filesystem::create_directory_symlink(root() / "keep", music_ / "albums" / "link");
    // `null` is the serialized empty JSON answer: the command succeeded and has nothing to return.
    EXPECT_EQ(run("folder_remove", {{"path", at("albums")}}), "null");
    EXPECT_FALSE(std::filesystem::exists(music_ / "albums"));
    EXPECT_TRUE(std::filesystem::exists(root() / "keep" / "precious"));
    EXPECT_EQ(run("folder_remove", {{"path", at("file")}}), "null");
    EXPECT_EQ(run("folder_remove", {{"path", at("file")}}),
              "ERR That file or folder is not there any more.");
    EXPECT_TRUE(std::filesystem::exists(music_));
}

TEST_F(FileOps, RemovingALinkActsOnItsTarget) {
    write_file(music_ / "real.txt");
    std::filesystem::create_symlink(music_ / "real.txt", music_ / "alias.txt");
    // The path is resolved before the removal, so the command is handed `real.txt` and not the
    // link that was named.
    EXPECT_EQ(run("folder_remove", {{"path", at("alias.txt")}}), "null");
    EXPECT_FALSE(std::filesystem::exists(music_ / "real.txt"));
}

TEST_F(FileOps, SaveWritesWhereTheUserChose) {
    std::vector<platform::SaveDialog> seen;
    // This folder is never granted, and saving there still works: the user's choice in the dialog
    // is what permits it.
    const auto out = root() / "elsewhere" / "copy.pdf";
    std::filesystem::create_directories(out.parent_path());
    // Longer than the new content on purpose: a write that did not truncate would leave a tail of
    // the old text behind `new`.
    write_file(out, "old content, longer");
    answer_dialogs_with(out.string());
    // Set after answer_dialogs_with, which assigns a whole new dialogs object and would drop an
    // observer set earlier.
    dialogs().observe_save = [&](const platform::SaveDialog& d) { seen.push_back(d); };

    EXPECT_EQ(text_of(call_raw("save_file", "new", {{"x-file-name", "report.final.pdf"}})),
              json::serialize(json::value(out.string())));
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Save a copy");
    EXPECT_EQ(seen[0].suggested_name, "report.final.pdf");
    // The filter comes from the last extension only: `report.final.pdf` gives `pdf`, labelled in
    // capitals.
    EXPECT_EQ(seen[0].filters, (std::vector<platform::FileFilter>{{"PDF", {"pdf"}}}));

    text_of(call_raw("save_file", "", {{"x-file-name", "  "}}));
    text_of(call_raw("save_file", "", {{"x-file-name", " a b.txt "}}));
    text_of(call_raw("save_file", "", {}));
    // One dialog from the first save and three from the calls just made. A blank name and a
    // missing header both fall back to the default name, which has no extension and so brings no
    // filter.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].suggested_name, "Vellumtide export");
    EXPECT_EQ(seen[2].suggested_name, " a b.txt ");  // used untrimmed
    EXPECT_EQ(seen[3].suggested_name, "Vellumtide export");
    EXPECT_TRUE(seen[3].filters.empty());

    answer_dialogs_with("");
    // An empty answer stands for a cancelled dialog, which is a success with no path and not an
    // error.
    EXPECT_EQ(text_of(call_raw("save_file", "x", {})), "null");
    answer_dialogs_with("smb://nas/share/x.pdf");
    EXPECT_EQ(text_of(call_raw("save_file", "x", {})), "ERR URL is not a valid path");
    answer_dialogs_with((root() / "no" / "such" / "folder.pdf").string());
    EXPECT_EQ(text_of(call_raw("save_file", "x", {})),
              "ERR No such file or directory (os error 2)");
    // Like folder_write, the command needs a raw body; a JSON payload is turned down.
    EXPECT_EQ(run("save_file", {{"x-file-name", "a"}}), "ERR Nothing to save.");
}

}  // namespace
}  // namespace vt::folders
