#include <gtest/gtest.h>

#include "folders/detail/commands.h"
#include "folders/detail/text.h"

namespace vt::folders::detail {
namespace {

TEST(EntryName, TrimsUnicodeWhiteSpaceAndRefusesWhatCannotBeAName) {
    const std::string n240(240, 'a');
    const std::string e_acute = "\xC3\xA9";  // two bytes
    const struct {
        std::string given;
        std::string expected;  // "" = refused
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"  notes.txt  ", "notes.txt"},
        {"\t\u00A0\u3000notes.txt\u2029", "notes.txt"},  // Unicode white space, not ASCII only
        {"a b", "a b"},
        {n240, n240},
        {"  " + n240 + "  ", n240},  // the limit is on the trimmed name
        {std::string(238, 'a') + e_acute, std::string(238, 'a') + e_acute},
        {std::string(239, 'a') + e_acute, ""},  // 241 bytes
        {n240 + "a", ""},
        {"", ""},
        {"   ", ""},
        {"\u2003", ""},
        {".", ""},
        {" .. ", ""},
        {"...", "..."},
        {"a/b", ""},
        {"a\\b", ""},
        {std::string("a\0b", 3), ""},
        {"\u200Bzero-width", "\u200Bzero-width"},  // not white space
    };
    for (const auto& c : cases) {
        auto r = check_entry_name(c.given);
        if (c.expected.empty()) {
            ASSERT_FALSE(r) << c.given;
            EXPECT_EQ(r.error().text, "That name cannot be used.");
        } else {
            ASSERT_TRUE(r) << c.given;
            EXPECT_EQ(*r, c.expected);
        }
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x82", "\uFFFD"},  // a truncated three-byte sequence: one
        {"\xE2\x82"
         "A",
         "\uFFFD"
         "A"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: two
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: three
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"\xF0\x9F\x8E", "\uFFFD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

TEST(CaseAndWords, FollowUnicode) {
    EXPECT_EQ(to_lower("Tax 2024"), "tax 2024");
    EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");    // ΟΣ: final sigma
    EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");                       // Kelvin sign
    EXPECT_EQ(to_upper("pdf"), "PDF");
    EXPECT_EQ(to_upper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
    EXPECT_EQ(split_white_space("  tax\u3000 2024\t"), (std::vector<std::string>{"tax", "2024"}));
    EXPECT_TRUE(split_white_space(" \u00A0\u2028 ").empty());
}

TEST(RawHeaders, CountOnlyWhenVisibleAsciiAndDecodeAsUtf8) {
    const struct {
        std::string value;
        std::optional<std::string> expected;
    } cases[] = {
        {"%C3%A9t%C3%A9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        {"%c3%a9", "\xC3\xA9"},
        {"a%20b\tc", "a b\tc"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%FF.txt", "\uFFFD.txt"},
        {"\xC3\xA9.txt", std::nullopt},  // a non-ASCII byte: no header at all
        {"a\x7F", std::nullopt},
        {"line\nbreak", std::nullopt},
        {"", ""},
    };
    for (const auto& c : cases) {
        bridge::RawBody raw{{}, {{"X-File-Name", c.value}}};
        EXPECT_EQ(header_text(raw, "x-file-name"), c.expected) << c.value;
    }
    EXPECT_EQ(header_text(bridge::RawBody{{}, {}}, "x-folder"), std::nullopt);
}

TEST(SaveDialog, OffersOneFilterForAShortExtension) {
    using F = platform::FileFilter;
    EXPECT_EQ(save_filters_for("report.final.pdf"), (std::vector<F>{{"PDF", {"pdf"}}}));
    EXPECT_EQ(save_filters_for("Photo.JpEg"), (std::vector<F>{{"JPEG", {"JpEg"}}}));
    EXPECT_EQ(save_filters_for("a.7z"), (std::vector<F>{{"7Z", {"7z"}}}));
    EXPECT_EQ(save_filters_for("x.\xC3\xA9t\xC3\xA9s"),
              (std::vector<F>{{"\xC3\x89T\xC3\x89S", {"\xC3\xA9t\xC3\xA9s"}}}));
    EXPECT_TRUE(save_filters_for("archive.backup2024").empty());
    EXPECT_TRUE(save_filters_for("Vellumtide export").empty());
    EXPECT_TRUE(save_filters_for("trailing.").empty());
    EXPECT_EQ(save_filters_for(".bashr"), (std::vector<F>{{"BASHR", {"bashr"}}}));
}

}  // namespace
}  // namespace vt::folders::detail
