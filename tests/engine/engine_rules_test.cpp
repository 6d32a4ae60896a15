// The engine's pure rules as tables: names, hub checks, command-line values, log tails, the
// recommended build, the installed-build record and the release's published archives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/detail/catalogue.h"
#include "engine/detail/common.h"
#include "engine/detail/entry_path.h"
#include "engine/detail/names.h"
#include "engine/detail/release_assets.h"
#include "platform/gpu_libraries.h"
#include "scratch.h"

namespace vt::engine {
namespace {

TEST(EngineRules, LocalModelNames) {
    // The ending counts in either case, but it needs its dot and must come last, so a.gguf.part is
    // refused. A leading dot, either kind of slash and a double dot refuse the name, the double
    // dot even in the middle of a word as in a..b.gguf.
    const std::pair<const char*, bool> cases[] = {
        {"a.gguf", true},   {"A.GGUF", true},    {"o__r__m-Q4.gguf", true}, {"a.gguf.part", false},
        {".a.gguf", false}, {"a/b.gguf", false}, {"a\\b.gguf", false},      {"a..b.gguf", false},
        {"", false},        {"gguf", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_local_model_name(name), ok) << name;
}

TEST(EngineRules, HubChecksAndLocalNames) {
    // A repository is exactly two non-empty segments around one slash, and neither may be a dot or
    // a double dot. A plus sign, a space and an accented letter are refused.
    const std::pair<const char*, bool> repos[] = {
        {"owner/repo", true}, {"o-1/r_2.x", true}, {"a/b/c", false}, {"a//b", false},
        {"a/..", false},      {"./b", false},      {"a+/b", false},  {"a", false},
        {"a/b/", false},      {"a/b é", false},
    };
    for (const auto& [repo, ok] : repos) EXPECT_EQ(is_hub_repo(repo), ok) << repo;
    // Unlike a repository, a file may lie in folders at some depth and may hold a plus sign.
    // Empty, dot and double-dot segments are refused, and so is a leading slash.
    const std::pair<const char*, bool> files[] = {
        {"Q4/model.GGUF", true}, {"m+x.gguf", true}, {"m.bin", false},    {"x//m.gguf", false},
        {"../m.gguf", false},    {"/m.gguf", false}, {"a b.gguf", false}, {"x/./m.gguf", false},
    };
    for (const auto& [file, ok] : files) EXPECT_EQ(is_hub_model_file(file), ok) << file;
    // Each slash becomes two underscores, both in the repository and in the file's folders, so the
    // result is one flat file name of the kind is_local_model_name accepts. The case of the ending
    // is kept, as the second check shows.
    EXPECT_EQ(local_model_name("owner/repo", "sub/model-Q4.gguf"),
              "owner__repo__sub__model-Q4.gguf");
    EXPECT_EQ(local_model_name("owner/repo", "Q4/model.GGUF"), "owner__repo__Q4__model.GGUF");
}

TEST(EngineRules, ArchiveEntryPaths) {
    // An empty refusal means that the parts may be used; a refused entry comes back with no parts.
    struct Entry {
        const char* name;
        std::vector<std::string> parts;
        const char* refusal;
    };
    // Empty and single-dot segments vanish, so ./a//b/./c/ gives a, b, c, and a name made only of
    // them gives no parts at all. A double dot is refused only as a whole segment, even where the
    // path would stay inside as in a/b/.., while a..b is an ordinary name. A backslash is an
    // ordinary character too, not a separator, so a\..\b is a single part.
    const Entry entries[] = {
        {"llama/bin/llama-server", {"llama", "bin", "llama-server"}, ""},
        {"./a//b/./c/", {"a", "b", "c"}, ""},
        {"a..b/..c/c..", {"a..b", "..c", "c.."}, ""},
        {"a\\..\\b", {"a\\..\\b"}, ""},
        {".", {}, ""},
        {"", {}, ""},
        {"/etc/passwd", {}, "Path is absolute: /etc/passwd"},
        {"//x", {}, "Path is absolute: //x"},
        {"..", {}, "Path contains '..': .."},
        {"a/../../b", {}, "Path contains '..': a/../../b"},
        {"a/b/..", {}, "Path contains '..': a/b/.."},
    };
    for (const auto& e : entries) {
        const EntryPath got = split_entry_path(e.name);
        EXPECT_EQ(got.parts, e.parts) << e.name;
        EXPECT_EQ(got.refusal, e.refusal) << e.name;
    }
    // The depth is the number of folders between the unpacking root and the link, which is how
    // many steps up its target may take.
    struct Link {
        const char* target;
        std::size_t depth;
        std::optional<std::string> refusal;
    };
    // The walk is judged at each step, not only at its end. From depth 1, a/../../x goes to 2, 1,
    // 0 and then names x, which stays inside; from depth 0 the same target goes to 1, 0 and then
    // below the root, so it is refused. Here a double dot is allowed, unlike in entry names,
    // because libraries link to their neighbours. An absolute target is refused at whatever depth.
    const Link links[] = {
        {"libggml.so.1", 0, std::nullopt},
        {"../lib/libggml.so", 1, std::nullopt},
        {"a/../../x", 1, std::nullopt},
        {"././/", 0, std::nullopt},
        {"..", 0, "Link target leaves the folder: .."},
        {"a/../../x", 0, "Link target leaves the folder: a/../../x"},
        {"../../lib", 1, "Link target leaves the folder: ../../lib"},
        {"/usr/lib/x.so", 3, "Link target is absolute: /usr/lib/x.so"},
    };
    for (const auto& l : links)
        EXPECT_EQ(link_target_refusal(l.target, l.depth), l.refusal) << l.target << " " << l.depth;
}

TEST(EngineRules, ContextClampAndAlias) {
    // Values below 2048 rise to it and values above 131072 fall to it, both bounds included. The
    // request has 64 bits and the answer 32, so the largest request must land on the upper bound
    // too.
    const std::pair<std::uint64_t, std::uint32_t> contexts[] = {
        {0, 2048},        {1000, 2048},     {2048, 2048},   {4096, 4096},
        {131072, 131072}, {200000, 131072}, {~0ull, 131072}};
    for (const auto& [asked, given] : contexts) EXPECT_EQ(clamp_context(asked), given) << asked;
    // The ending is removed as long as one remains, so m.gguf.gguf becomes m. Only the lower-case
    // form counts: m.Gguf.gguf loses its last ending and then stops at m.Gguf.
    const std::pair<const char*, const char*> aliases[] = {
        {"m.gguf", "m"}, {"m.gguf.gguf", "m"}, {"m.GGUF", "m.GGUF"}, {"m.Gguf.gguf", "m.Gguf"}};
    for (const auto& [name, alias] : aliases) EXPECT_EQ(model_alias(name), alias) << name;
}

TEST(EngineRules, TokenTextAndUtf8Names) {
    // Control characters are refused, DEL included, because a line break inside a token would
    // start a new header line in a request. Spaces, accented letters and the empty text pass. The
    // row with a NUL gives its length, 4, since a plain literal would end at the NUL and become
    // the valid token hf.
    const std::pair<std::string, bool> tokens[] = {
        {"hf_abcDEF123", true},
        {"hf a é", true},
        {"", true},
        {"hf\r\nX-Injected: 1", false},
        {"hf\n", false},
        {std::string("hf\0a", 4), false},
        {"hf\ta", false},
        {"hf\x1b", false},
        {"hf\x7f", false},
    };
    for (const auto& [token, ok] : tokens) EXPECT_EQ(is_token_text(token), ok) << token;
    // Bytes that merely look like a sequence are refused as well: a lead byte with nothing after
    // it, C0 AF as an overlong form of the slash, and ED A0 80 as a surrogate.
    const std::pair<std::string, bool> names[] = {
        {"model.gguf", true},     {"mödel.gguf", true},     {"\xff\xfe.gguf", false},
        {"half\xc3.gguf", false}, {"\xc0\xaf.gguf", false}, {"\xed\xa0\x80.gguf", false},
    };
    for (const auto& [name, ok] : names) EXPECT_EQ(is_utf8(name), ok) << name;
}

TEST(EngineRules, LogTail) {
    // The tail is the last six lines that hold more than white space, without carriage returns and
    // without a final line break. In the third row eight such lines remain once the two blank ones
    // are gone, so 1 and 2 fall away. One invalid UTF-8 byte empties the whole tail, even when
    // other lines are valid.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"one\r\ntwo\n", "one\ntwo"},
        {"1\n2\n  \n3\n4\n\t\n5\n6\n7\n8", "3\n4\n5\n6\n7\n8"},
        {"ok\n\xff\xfe broken utf-8\n", ""},
        {"only\r\n\r\n", "only"},
    };
    for (const auto& [text, tail] : cases) EXPECT_EQ(log_tail(text), tail) << text;
}

TEST(EngineRules, RecommendedBuild) {
    namespace fs = std::filesystem;
    const fs::path root = test_support::fresh_scratch("vt-gpu-libraries");
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    // This list has a cuda row, so the same libraries can give a different answer here than with
    // catalogue().
    const std::vector<EngineBuild> with_cuda = {
        {"cuda", "", {}, 999}, {"vulkan", "", {}, 999}, {"cpu", "", {}, 0}};
    // Each row is asked twice: linux_rows is the answer for catalogue(), all_rows the answer for
    // the list above that includes cuda.
    struct Case {
        std::vector<const char*> files;  // relative to root
        const char* linux_rows;
        const char* all_rows;
    };
    // The order of preference is cuda, vulkan, cpu, and a build counts only if the list offers it
    // and its library was found. With both libraries present, catalogue() therefore answers vulkan
    // and the longer list cuda. Which of the two folders holds which library makes no difference.
    const Case cases[] = {
        {{}, "cpu", "cpu"},
        {{"a/libvulkan.so.1"}, "vulkan", "vulkan"},
        {{"b/libcuda.so.1", "a/libvulkan.so.1"}, "vulkan", "cuda"},
        // The CUDA driver without the Vulkan loader cannot run the Vulkan build.
        {{"b/libcuda.so.1"}, "cpu", "cuda"},
        {{"a/libcuda.so.1", "b/libvulkan.so.1"}, "vulkan", "cuda"},
        {{"a/libcuda.so"}, "cpu", "cpu"},  // only the driver's exact name counts
    };
    for (const auto& c : cases) {
        // Both folders start empty for each row; a library left by the row before would change the
        // answer.
        fs::remove_all(root / "a");
        fs::remove_all(root / "b");
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        // Empty files are enough, because the search goes by name and does not load the library.
        for (const char* f : c.files) std::ofstream(root / f) << "";
        const auto found = platform::find_gpu_libraries({root / "a", root / "b"});
        EXPECT_EQ(recommend_build(found.cuda, found.vulkan, catalogue()), c.linux_rows);
        EXPECT_EQ(recommend_build(found.cuda, found.vulkan, with_cuda), c.all_rows);
    }
    fs::remove_all(root);
}

TEST(EngineRules, InstalledRecord) {
    namespace fs = std::filesystem;
    const fs::path folder = test_support::fresh_scratch("vt-installed-record");
    // The record is the release tag, one space and the build's id, with white space around the
    // whole ignored. Two spaces between them, another release's tag, a missing id or the id cuda
    // all count as no installed build.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"b11598 cpu", "cpu"},        {"b11598 vulkan\r\n", "vulkan"},
        {" b11598 cpu\t", "cpu"},     {"b11598  cpu", std::nullopt},
        {"b11597 cpu", std::nullopt}, {"b11598 cuda", std::nullopt},
        {"b11598", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [text, id] : cases) {
        // Binary mode keeps the carriage returns as written, and truncation removes the previous
        // row's text.
        std::ofstream(folder / "installed.txt", std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(detail::installed_build(folder), id) << text;
    }
    // A missing record answers the same as an unreadable one.
    fs::remove(folder / "installed.txt");
    EXPECT_EQ(detail::installed_build(folder), std::nullopt);
    fs::remove_all(folder);
}

// Rows differ only in the release document; each answers the file to download with its size and
// digest, or the exact refusal.
TEST(EngineRules, ReleaseAssetPicking) {
    // This is the name that each case asks for; the .zip form below is the same build in the other
    // packing.
    const std::string tgz = "llama-b11598-bin-ubuntu-x64.tar.gz";
    const std::string zip = "llama-b11598-bin-ubuntu-x64.zip";
    // A SHA-256 has 64 hexadecimal digits. The rows vary this text: substr(1) leaves 63, and the
    // upper-case row has the right length but the wrong case.
    const std::string hex(64, 'a');
    const auto asset = [&](const std::string& name, const std::string& extra = "") {
        return R"({"name":")" + name + R"(","size":1234,"digest":"sha256:)" + hex + "\"" + extra +
               "}";
    };
    // The tag can be replaced so that one row can present a well-formed document of another
    // release.
    const auto release = [](const std::string& assets, const std::string& tag = "b11598") {
        return R"({"tag_name":")" + tag + R"(","assets":[)" + assets + "]}";
    };
    // This refusal covers the document as a whole: another tag, assets that are missing or not a
    // list, text that is not JSON, or anything after its end. One malformed entry is enough, even
    // after a good one.
    const std::string unknown_form =
        "The engine's release details came in a form Vellumtide does not know, so nothing was "
        "downloaded.";
    // A digest that is absent, null or empty counts as no checksum.
    const std::string no_checksum =
        "The engine's release lists no checksum for " + tgz + ", so it was not downloaded.";
    // A digest that is present must be the prefix sha256: followed by 64 lower-case digits;
    // anything else gets this refusal instead of the one above.
    const std::string not_sha = "The engine's release lists a checksum for " + tgz +
                                " that is not a SHA-256, so it was not downloaded.";
    // The size must be a JSON integer above zero, so 0, -5, the text "1234" and even 1234.0 count
    // as no size.
    const std::string no_size =
        "The engine's release lists no size for " + tgz + ", so it was not downloaded.";
    // The message names the build without its ending, because the duplicates may be in either
    // packing.
    const std::string two =
        "The engine's release lists more than one file for llama-b11598-bin-ubuntu-x64, so none "
        "was downloaded.";
    struct Case {
        std::string document;
        std::string file_or_refusal;  // the picked file, or the refusal's text
        bool picked;
    };
    // An exact match for the requested name is looked for before the other packing, whatever their
    // order in the list: with .zip listed first, .tar.gz still wins. The .zip is taken only when
    // it stands alone, and the same name listed twice is refused rather than picked by position.
    // Names are compared whole and by case, so a .sig file or an upper-case name is no match.
    const Case cases[] = {
        {release(asset("other.zip") + "," + asset(tgz)), tgz, true},
        // Both packings published: the catalogue's own name wins.
        {release(asset(zip) + "," + asset(tgz)), tgz, true},
        // The name drifted to .zip.
        {release(asset("llama-b11598-bin-ubuntu-vulkan-x64.zip") + "," + asset(zip)), zip, true},
        {release(asset("llama-b11598-bin-ubuntu-vulkan-x64.tar.gz")),
         "The engine's release does not list " + tgz + ", so it was not downloaded.", false},
        {release(""), "The engine's release does not list " + tgz + ", so it was not downloaded.",
         false},
        {release(asset(zip) + "," + asset(zip)), two, false},
        {release(asset(tgz) + "," + asset(tgz)), two, false},
        // Near names are not the build.
        {release(asset("llama-b11598-bin-ubuntu-x64.tar.gz.sig") + "," +
                 asset("LLAMA-b11598-bin-ubuntu-x64.tar.gz")),
         "The engine's release does not list " + tgz + ", so it was not downloaded.", false},
        {release(R"({"name":")" + tgz + R"(","size":1234})"), no_checksum, false},
        {release(R"({"name":")" + tgz + R"(","size":1234,"digest":null})"), no_checksum, false},
        {release(R"({"name":")" + tgz + R"(","size":1234,"digest":""})"), no_checksum, false},
        {release(R"({"name":")" + tgz + R"(","size":1234,"digest":")" + hex + "\"}"), not_sha,
         false},
        {release(R"({"name":")" + tgz + R"(","size":1234,"digest":"sha256:)" + hex.substr(1) +
                 "\"}"),
         not_sha, false},
        {release(R"({"name":")" + tgz + R"(","size":1234,"digest":"sha256:)" +
                 std::string(64, 'A') + "\"}"),
         not_sha, false},
        {release(R"({"name":")" + tgz + R"(","size":1234,"digest":"sha512:)" + hex + "\"}"),
         not_sha, false},
        {release(R"({"name":")" + tgz + R"(","digest":"sha256:)" + hex + "\"}"), no_size, false},
        {release(R"({"name":")" + tgz + R"(","size":0,"digest":"sha256:)" + hex + "\"}"), no_size,
         false},
        {release(R"({"name":")" + tgz + R"(","size":-5,"digest":"sha256:)" + hex + "\"}"), no_size,
         false},
        {release(R"({"name":")" + tgz + R"(","size":"1234","digest":"sha256:)" + hex + "\"}"),
         no_size, false},
        {release(R"({"name":")" + tgz + R"(","size":1234.0,"digest":"sha256:)" + hex + "\"}"),
         no_size, false},
        {release(asset(tgz), "b11597"), unknown_form, false},
        {release(asset(tgz) + R"(,{"size":1})"), unknown_form, false},
        {release(asset(tgz) + ",7"), unknown_form, false},
        {R"({"tag_name":"b11598","assets":{}})", unknown_form, false},
        {R"({"tag_name":"b11598"})", unknown_form, false},
        {R"({"message":"Not Found"})", unknown_form, false},
        {"[]", unknown_form, false},
        {"<html>rate limited</html>", unknown_form, false},
        {"", unknown_form, false},
        {release(asset(tgz)) + "x", unknown_form, false},
        {std::string(100, '[') + std::string(100, ']'), unknown_form, false},
    };
    for (const auto& c : cases) {
        // The requested name is the .tar.gz even in the row that expects the .zip, which is how
        // the fallback gets tested.
        const auto got = detail::pick_release_asset(c.document, tgz);
        if (c.picked) {
            // The message after the check is evaluated only when it fails, so error() is not
            // called on a success.
            ASSERT_TRUE(got.has_value()) << c.document << ": " << got.error().text;
            EXPECT_EQ(got->file, c.file_or_refusal) << c.document;
            EXPECT_EQ(got->size, 1234u) << c.document;
            EXPECT_EQ(got->sha256, hex) << c.document;
        } else {
            ASSERT_FALSE(got.has_value()) << c.document;
            EXPECT_EQ(got.error().text, c.file_or_refusal) << c.document;
        }
    }
    // Only the host part comes from the caller; the repository and the release tag are fixed in
    // the function.
    EXPECT_EQ(detail::release_details_url("https://api.github.com"),
              "https://api.github.com/repos/ggml-org/llama.cpp/releases/tags/b11598");
}

}  // namespace
}  // namespace vt::engine
