// minisign signatures made by Debian's minisign with keys made in the test: the prehashed
// default and the legacy form verify; another key, changed bytes, a changed trusted comment and
// damaged files are refused with their texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "peer_run.h"
#include "scratch.h"
#include "updates/detail/openssl.h"
#include "updates/minisign.h"

namespace vt::updates {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    // Opened as binary so that signatures are checked over the exact bytes. A file that cannot be
    // opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two key pairs are made for each test, so that a genuine signature by the wrong key, b, can be
// tried against a. The signatures by a cover the prehashed and the legacy form of the same
// package.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_support::fresh_scratch("vt-minisign");
        const std::string dir = folder_.string();
        // The && chain makes the first failing command the status of the whole line, which
        // run_peer turns into an empty optional. A failed assertion in SetUp keeps the test body
        // from running.
        ASSERT_TRUE(test_support::run_peer("cd '" + dir +
                                           "' && minisign -G -W -p a.pub -s a.key >/dev/null"
                                           " && minisign -G -W -p b.pub -s b.key >/dev/null"));
        // The temporary stream closes at the end of this statement, so the package is complete on
        // disk before minisign signs it.
        std::ofstream(folder_ / "package") << package_;
        ASSERT_TRUE(test_support::run_peer(
            "cd '" + dir +
            "' && minisign -S -s a.key -m package -x ed.sig -t 'vellumtide 1.7.0' >/dev/null"
            " && minisign -S -l -s a.key -m package -x legacy.sig -t 'legacy 1.7.0' >/dev/null"
            " && minisign -S -s b.key -m package -x other.sig -t 'vellumtide 1.7.0' >/dev/null"));
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string text(const char* name) const { return read_file(folder_ / name); }

    fs::path folder_;
    std::string package_ = std::string(100000, 'p') + "vellumtide-1.7.0-linux-x86_64";
};

TEST_F(Minisign, RealSignatures) {
    const auto bytes = detail::bytes_of(package_);
    const std::string key = text("a.pub");
    // The prehashed default and the legacy form, with the key as its file or its second line.
    EXPECT_EQ(verify_minisign(key, text("ed.sig"), bytes),
              core::Result<std::string>("vellumtide 1.7.0"));
    EXPECT_EQ(verify_minisign(key, text("legacy.sig"), bytes),
              core::Result<std::string>("legacy 1.7.0"));
    // Everything after the first newline: the key without its comment line.
    const std::string key_line = key.substr(key.find('\n') + 1);
    EXPECT_EQ(verify_minisign(key_line, text("ed.sig"), bytes),
              core::Result<std::string>("vellumtide 1.7.0"));

    std::string changed = package_;
    // Offset 5000 lies within the run of 'p', so one flipped bit gives 'q' and the length stays
    // the same.
    changed[5000] ^= 1;
    std::string signature = text("ed.sig");
    std::string comment_changed = signature;
    // Base64 has no full stop, so the search can only land in a comment line. The package
    // signature still holds and only the one covering the trusted comment breaks, hence the
    // separate failure text.
    comment_changed.replace(comment_changed.find("1.7.0"), 5, "1.7.1");
    std::string legacy_as_prehashed = text("legacy.sig");
    {
        // The algorithm bytes "Ed" rewritten to "ED": the same signature now claims a prehash.
        const std::size_t line = legacy_as_prehashed.find('\n') + 1;
        // "Ed" encodes as "RWQ" and "ED" as "RUQ", since the two letters differ only in bits held
        // by the second digit. Replacing two digits therefore leaves key id and signature
        // untouched.
        legacy_as_prehashed.replace(line, 2, "RU");
    }
    std::string unknown = signature;
    unknown.replace(unknown.find('\n') + 1, 2, "Rk");  // "FD": neither "Ed" nor "ED"

    struct Case {
        std::string key;
        std::string signature;
        std::string_view bytes;
        std::string_view failure;
    };
    // The shortened signature loses its last line: searching from size() - 2 skips the final
    // newline and finds the one before that line. In the last row a signature file sits under an
    // extra comment line, so a second comment stands where the key should be.
    const Case cases[] = {
        {key, text("other.sig"), package_, kMinisignOtherKey},
        {text("b.pub"), signature, package_, kMinisignOtherKey},
        {key, signature, changed, kMinisignDoesNotHold},
        {key, text("legacy.sig"), changed, kMinisignDoesNotHold},
        {key, legacy_as_prehashed, package_, kMinisignDoesNotHold},
        {key, comment_changed, package_, kMinisignCommentDoesNotHold},
        {key, unknown, package_, kMinisignUnknownAlgorithm},
        {key, signature.substr(0, signature.rfind('\n', signature.size() - 2)), package_,
         kMinisignBadSignature},
        {key, "", package_, kMinisignBadSignature},
        {key, "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", package_,
         kMinisignBadSignature},
        {"", signature, package_, kMinisignBadKey},
        {"untrusted comment: x\n" + text("ed.sig"), signature, package_, kMinisignBadKey},
    };
    for (const auto& c : cases) {
        // Compares the failure text too, so a refusal for the wrong reason also fails the test.
        EXPECT_EQ(verify_minisign(c.key, c.signature, detail::bytes_of(c.bytes)),
                  core::fail(std::string(c.failure)))
            << c.signature;
    }
}

}  // namespace
}  // namespace vt::updates
