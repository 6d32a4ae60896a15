/*
 * Checks how a restore token is judged, stored and read back, using real files in a scratch
 * folder. The first test asks only which strings count as tokens; the other two go through the
 * file system and look at modes, leftovers and odd file contents. To a reader, a missing file and
 * an unusable one look the same: both give nullopt. Each file test makes its own scratch folder
 * and removes it as its last step.
 */
#include "platform/linux/wayland/restore_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scratch.h"

namespace vt::platform::wayland {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is written out before the next call reads it.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a link would report itself and not its target. The mask keeps the set-ID and
// sticky bits, so comparing with 0600 also shows that none of those is set.
unsigned mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(RestoreToken, OnlyPlainTokensAreValid) {
    // The length limit is tested on both sides, 256 and 257. The string with a NUL passes its
    // length, 5, because the constructor would otherwise stop at the NUL and test the valid token
    // "nul".
    const std::pair<std::string, bool> cases[] = {
        {"5f0c54b2-7c1e-4d0a-9a55-1d0e2b3c4d5e", true},
        {"a", true},
        {"Token_1.2:3", true},
        {std::string(256, 'x'), true},
        {std::string(257, 'x'), false},
        {"", false},
        {"two words", false},
        {"line\nbreak", false},
        {"../../etc/passwd", false},
        {"quote\"", false},
        {std::string("nul\0x", 5), false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& [token, valid] : cases) EXPECT_EQ(valid_restore_token(token), valid) << token;
}

TEST(RestoreToken, SavedForTheUserAloneAndReadBack) {
    const fs::path root = test_support::fresh_scratch("vt-token");
    // The configuration folder does not exist yet: it is made for the user alone.
    const fs::path folder = root / "config" / "app.tembrix.vellumtide";
    const fs::path file = folder / "screen-share.token";
    EXPECT_EQ(read_restore_token(file), std::nullopt);
    ASSERT_TRUE(save_restore_token(file, "5f0c54b2-7c1e-4d0a-9a55-1d0e2b3c4d5e"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_restore_token(file), "5f0c54b2-7c1e-4d0a-9a55-1d0e2b3c4d5e");

    // A sibling left over from an interrupted save, readable by all, does not lend its mode.
    write_text(fs::path(file).concat(".next"), "old");
    fs::permissions(fs::path(file).concat(".next"), fs::perms(0644));
    ASSERT_TRUE(save_restore_token(file, "second"));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_restore_token(file), "second");
    // The sibling must not outlive a finished save.
    EXPECT_FALSE(fs::exists(fs::path(file).concat(".next")));

    forget_restore_token(file);
    EXPECT_FALSE(fs::exists(file));
    forget_restore_token(file);  // twice: no fault
    fs::remove_all(root);
}

TEST(RestoreToken, WhatIsNotATokenIsNotPassedOn) {
    const fs::path root = test_support::fresh_scratch("vt-token");
    const fs::path file = root / "screen-share.token";
    // One trailing newline is dropped, a second makes the text invalid. The limit counts the token
    // and not the file: 256 characters and a newline are 257 bytes, yet still read.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"abc\n", "abc"},
        {"abc", "abc"},
        {"abc\n\n", std::nullopt},
        {"", std::nullopt},
        {"abc def\n", std::nullopt},
        {std::string(256, 't') + "\n", std::string(256, 't')},
        {std::string(4096, 't'), std::nullopt},
    };
    for (const auto& [text, token] : cases) {
        write_text(file, text);
        EXPECT_EQ(read_restore_token(file), token) << text.size();
    }
    // Neither a link (to another user's token, say) nor a folder is read.
    write_text(root / "elsewhere", "abc\n");
    // The path has to be free first, as create_symlink fails on an existing name.
    fs::remove(file);
    // The target holds a valid token, so nullopt can only come from the link itself.
    fs::create_symlink(root / "elsewhere", file);
    EXPECT_EQ(read_restore_token(file), std::nullopt);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(read_restore_token(file), std::nullopt);
    // Nor is a token the portal would not have made written.
    EXPECT_FALSE(save_restore_token(root / "other.token", "a b"));
    EXPECT_FALSE(fs::exists(root / "other.token"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace vt::platform::wayland
