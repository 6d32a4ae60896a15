/*
 * Fixes the stored form of the folder list and what becomes of files that break it. The parser and
 * the writer are tried on strings first, and written text must parse back to the same list;
 * load_folders and save_folders then run on a real folder. The two levels treat damage
 * differently: parse_folders_json reports it as a failure, while load_folders answers with an
 * empty list.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "folders/detail/folders_json.h"

namespace vt::folders {
namespace {

using detail::parse_folders_json;
using detail::write_folders_json;

TEST(FoldersJson, ReadsTheFormatStrictly) {
    const std::string good =
        R"([{"path":"/home/ana/Music","name":"Music","added":1700000000000,"changes":true},)"
        R"( {"name":"b","path":"/b","added":0,"extra":{"x":[1,2]}}])";
    auto list = parse_folders_json(good);
    ASSERT_TRUE(list);
    // The second entry shows what is tolerated: keys in another order, an unknown key with nested
    // content, and a missing `changes`, which reads as false.
    EXPECT_EQ(*list, (FolderList{{"/home/ana/Music", "Music", 1700000000000, true},
                                 {"/b", "b", 0, false}}));
    EXPECT_EQ(parse_folders_json(" [ ]\n\t"), FolderList{});
    // The largest 64-bit unsigned value, 2^64 - 1. One more, in the damaged rows below, must be
    // refused and not wrap round to 0.
    EXPECT_EQ(parse_folders_json(R"([{"path":"/a","name":"a","added":18446744073709551615}])")
                  ->front()
                  .added,
              18446744073709551615ull);

    // `added` has to be written as a plain whole number, so `1.0` and `1e3` fail even though their
    // values are whole. `changes` may be missing but not null, and a repeated key is refused even
    // inside a value that is otherwise ignored.
    const char* damaged[] = {
        R"({"path":"/a","name":"a","added":1})",                      // an object, not an array
        R"([{"path":"/a","name":"a"}])",                              // no `added`
        R"([{"path":"/a","added":1}])",                               // no `name`
        R"([{"path":"/a","name":"a","added":1,"path":"/b"}])",        // duplicate key
        R"([{"path":"/a","name":"a","added":1,"x":{"k":1,"k":2}}])",  // duplicate, nested
        R"([{"path":"/a","name":"a","added":1}] x)",                  // trailing garbage
        R"([{"path":"/a","name":"a","added":1}][])",
        R"([{"path":"/a","name":"a","added":-1}])",
        R"([{"path":"/a","name":"a","added":1.0}])",
        R"([{"path":"/a","name":"a","added":1e3}])",
        R"([{"path":"/a","name":"a","added":18446744073709551616}])",
        R"([{"path":"/a","name":"a","added":"1"}])",
        R"([{"path":"/a","name":"a","added":1,"changes":null}])",
        R"([{"path":"/a","name":"a","added":1,"changes":"yes"}])",
        R"([{"path":1,"name":"a","added":1}])",
        R"([{"path":"/a","name":"a","added":1},])",  // trailing comma
        R"([/* note */])",
        R"([1])",
        "[{\"path\":\"/\xFF\",\"name\":\"a\",\"added\":1}]",  // not UTF-8
        "\xEF\xBB\xBF[]",                                     // byte-order mark
        "",
        "null",
    };
    for (const char* text : damaged) EXPECT_FALSE(parse_folders_json(text)) << text;
}

TEST(FoldersJson, WritesPrettyJsonInKeyOrder) {
    EXPECT_EQ(write_folders_json({}), "[]");
    const FolderList list = {{"/home/ana/\"Q\"\\\t\x01", "Q", 5, false},
                             {"/home/ana/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 6, true}};
    const std::string text = write_folders_json(list);
    // Compared byte for byte, so the two-space indent, the key order and the absence of a final
    // line break are all part of the format.
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"path\": \"/home/ana/\\\"Q\\\"\\\\\\t\\u0001\",\n"
              "    \"name\": \"Q\",\n"
              "    \"added\": 5,\n"
              "    \"changes\": false\n"
              "  },\n"
              "  {\n"
              "    \"path\": \"/home/ana/\xC3\xA9t\xC3\xA9\",\n"
              "    \"name\": \"\xC3\xA9t\xC3\xA9\",\n"
              "    \"added\": 6,\n"
              "    \"changes\": true\n"
              "  }\n"
              "]");
    EXPECT_EQ(parse_folders_json(text), list);
}

TEST(FoldersJson, DamagedFilesOnDiskReadAsEmptyAndTheNextSaveReplacesThem) {
    // No host is needed here, so the test uses a bare scratch folder and removes it itself at the
    // end.
    const auto root = testing::fresh_root();
    const auto data = root / "config" / "app.tembrix.vellumtide";
    EXPECT_TRUE(load_folders(data).empty());  // first run: no file, the folder is made
    EXPECT_TRUE(std::filesystem::is_directory(data));

    // Valid JSON of the wrong shape: an object where an array belongs.
    testing::write_file(data / "folders.json", R"({"path":"/a"})");
    EXPECT_TRUE(load_folders(data).empty());
    std::filesystem::remove(data / "folders.json");
    // A folder in the file's place makes reading fail, not parsing; the result must be the same
    // empty list.
    std::filesystem::create_directory(data / "folders.json");  // unreadable as a file
    EXPECT_TRUE(load_folders(data).empty());
    std::filesystem::remove(data / "folders.json");

    // Such a file can be left by a save that was cut off. The next save must neither trip over it
    // nor leave it lying there.
    testing::write_file(data / "folders.json.next", "stale");
    const FolderList one = {{"/x", "x", 7, false}};
    ASSERT_TRUE(save_folders(data, one));
    EXPECT_EQ(load_folders(data), one);
    EXPECT_FALSE(std::filesystem::exists(data / "folders.json.next"));

    // A data folder that cannot be made: the operating system's text.
    testing::write_file(root / "blocker");
    // `blocker` is a file, so nothing can be created beneath it, and the save must report that
    // instead of claiming success.
    auto failed = save_folders(root / "blocker" / "sub", one);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Not a directory (os error 20)");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vt::folders
