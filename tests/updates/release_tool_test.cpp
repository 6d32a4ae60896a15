// The maker's release tool (tools/release/release.mjs) end to end: the keys it makes, the release
// manifest it signs and the update feed it writes with Debian's minisign, all checked by the
// program's own verifiers, as an update in the field would be. Also the build's own trusted keys
// and origins.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/base64.h"
#include "peer_run.h"
#include "scratch.h"
#include "updates/build_settings.h"
#include "updates/detail/openssl.h"
#include "updates/minisign.h"
#include "updates/release.h"

namespace vt::updates {
namespace {

namespace fs = std::filesystem;

// The refusal cases below show that the tool takes a context of 21 bytes only, and this text is
// exactly that long. A replacement has to keep the length, or the manifest run in SetUpTestSuite
// fails before a test starts.
constexpr std::string_view kContext = "vellumtide-release-v1";
// A version and a file name whose canonical form needs escapes and UTF-8: the tool and the program
// must agree on every byte.
constexpr std::string_view kOddVersion = "2.0.0 \u03b2 \"rc\" /\\";
// Used as a real file name under the scratch folder, so it also passes through the shell, the
// tool's file access and the manifest's JSON, where the double quotes need escaping.
constexpr std::string_view kOddName = "Vellumtide \u00fcber \"x\".tar.gz";
// The single quotes matter: they send sh_word through its escape branch each time the passphrase
// is put on a command line.
constexpr std::string_view kPassphrase = "an example passphrase, 'quoted'";

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string rather than an error, so it is the caller's parse or comparison that fails.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One word for sh, whatever it holds.
std::string sh_word(std::string_view text) {
    // Inside single quotes the shell treats every character literally except the quote itself,
    // which therefore closes the word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (const char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// A status of -1 means that no exit status was obtained. Since -1 also passes a check for "not 0",
// a test that expects a refusal has to compare the output as well.
struct ToolRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs the tool with `arguments` (already quoted) and the environment assignments in `env`, with
// neither of the tool's secrets inherited from the test's own environment.
ToolRun run_tool(const std::string& env, const std::string& arguments) {
    // The -u options come before the assignments in `env`, so a secret reaches the tool only when
    // the caller passes it. Because the shell echoes the tool's exit status after its output, both
    // come back through the one text that run_peer returns.
    const auto out = test_support::run_peer(
        "env -u VELLUMTIDE_RELEASE_PASSPHRASE -u VELLUMTIDE_MINISIGN_PASSWORD " + env +
        " node " VT_RELEASE_TOOL " " + arguments + " 2>&1; echo \"status=$?\"");
    if (!out) return {};
    // Searches from the end because the tool's own output might contain "status=" too. For
    // "release: no\nstatus=1\n" the number starts 7 characters past the match, giving status 1 and
    // output "release: no\n".
    const std::size_t at = out->rfind("status=");
    if (at == std::string::npos) return {};
    return {std::stoi(out->substr(at + 7)), out->substr(0, at)};
}

// Only the value is quoted, so the shell hands env a single NAME=value argument despite the spaces
// in the passphrase.
std::string with_passphrase() {
    return "VELLUMTIDE_RELEASE_PASSPHRASE=" + sh_word(kPassphrase);
}

// Makes one set of keys, manifests and feed for the whole suite, since each takes a run of an
// outside program. The tests share these files and must leave them unchanged; the names they pass
// for refused output are ones that must not exist afterwards.
class ReleaseToolTest : public ::testing::Test {
protected:
    // The order matters: the bundle and the release keys must exist before a manifest can be
    // signed, and the minisign key before the feed. Each ASSERT returns at once, so later steps do
    // not run on missing input.
    static void SetUpTestSuite() {
        folder_ = new fs::path(test_support::fresh_scratch("vt-release-tool"));
        const fs::path& f = *folder_;
        bundle_ = new std::string();
        // A fixed pattern, so the bundle is the same on every run; byte 7, for example, is (917 +
        // 1) & 0xff = 150. It includes zero bytes, which is why the files are written in binary
        // mode.
        for (int i = 0; i < 70000; ++i) *bundle_ += static_cast<char>((i * 131 + i / 7) & 0xff);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tool opens it.
        std::ofstream(f / "vellumtide-1.7.0-linux-x86_64.tar.gz", std::ios::binary) << *bundle_;

        const ToolRun made =
            run_tool(with_passphrase(), "keys --out " + sh_word((f / "keys").string()));
        ASSERT_EQ(made.status, 0) << made.output;
        // With -W the secret key has no password, so neither this command nor the feed run below
        // has to be given one.
        ASSERT_TRUE(test_support::run_peer("minisign -G -W -p " + sh_word((f / "ms.pub").string()) +
                                           " -s " + sh_word((f / "ms.key").string())))
            << "minisign did not make a key";
        const ToolRun manifest = run_tool(
            with_passphrase(),
            "manifest --keys " + sh_word((f / "keys").string()) + " --context " +
                sh_word(kContext) + " --version 1.7.0 --bundle " +
                sh_word((f / "vellumtide-1.7.0-linux-x86_64.tar.gz").string()) +
                " --url https://downloads.example/vellumtide-1.7.0-linux-x86_64.tar.gz --out " +
                sh_word((f / "1.7.0.json").string()));
        ASSERT_EQ(manifest.status, 0) << manifest.output;
        std::ofstream(f / kOddName, std::ios::binary) << *bundle_;
        // This run leaves out --url, so it also shows that a manifest can be made without one.
        const ToolRun odd = run_tool(
            with_passphrase(), "manifest --keys " + sh_word((f / "keys").string()) + " --context " +
                                   sh_word(kContext) + " --version " + sh_word(kOddVersion) +
                                   " --bundle " + sh_word((f / kOddName).string()) + " --out " +
                                   sh_word((f / "odd.json").string()));
        ASSERT_EQ(odd.status, 0) << odd.output;
        // No passphrase is passed: the feed is signed with the minisign key alone and does not
        // touch the release keys.
        const ToolRun feed = run_tool(
            "", "feed --version 1.7.0 --url https://downloads.example/v.tar.gz --bundle " +
                    sh_word((f / "vellumtide-1.7.0-linux-x86_64.tar.gz").string()) +
                    " --minisign-key " + sh_word((f / "ms.key").string()) +
                    " --notes 'Faster start' --out " + sh_word((f / "latest.json").string()));
        ASSERT_EQ(feed.status, 0) << feed.output;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete folder_;
        delete bundle_;
    }

    // Returns an object of its own, because the parsed document is a temporary that ends with the
    // statement. The file is read again on each call.
    static json::object public_keys() {
        return json::parse(read_file(*folder_ / "keys" / "release-keys.public.json")).as_object();
    }
    // The context is a parameter so that a test can pair the right public keys with a wrong
    // context and see the signatures refused.
    static ReleaseKeys keys(std::string_view context = kContext) {
        const auto published = public_keys();
        return {std::string(published.at("mldsa65").as_string()),
                std::string(published.at("ed25519").as_string()), std::string(context)};
    }
    // Flips the lowest bit of the byte at index 35000. The size stays 70000, so comparing sizes
    // cannot tell this bundle from the real one; only its content can.
    static std::string changed_bundle() {
        std::string bundle = *bundle_;
        bundle[bundle.size() / 2] ^= 0x01;
        return bundle;
    }

    // Both objects are created in SetUpTestSuite and freed in TearDownTestSuite, so they may be
    // used only between the two.
    static fs::path* folder_;
    static std::string* bundle_;
};
fs::path* ReleaseToolTest::folder_ = nullptr;
std::string* ReleaseToolTest::bundle_ = nullptr;

TEST_F(ReleaseToolTest, PublicKeysAreTheSizesAndIdTheProgramExpects) {
    const auto published = public_keys();
    const std::string mldsa(published.at("mldsa65").as_string());
    const std::string ed(published.at("ed25519").as_string());
    // Padded Base64 writes 4 characters for every 3 bytes begun: 1952 bytes make 651 groups, or
    // 2604 characters, and 32 bytes make 11 groups, or 44.
    EXPECT_EQ(mldsa.size(), 2604u);
    EXPECT_EQ(ed.size(), 44u);
    // Text that does not decode counts as empty, so it fails the size comparison instead of
    // reading a missing value.
    EXPECT_EQ(core::base64_decode(mldsa).value_or(std::vector<std::uint8_t>{}).size(), 1952u);
    EXPECT_EQ(core::base64_decode(ed).value_or(std::vector<std::uint8_t>{}).size(), 32u);
    // The program works out the id from the two Base64 texts, so the tool must derive the same id
    // from the same keys.
    EXPECT_EQ(published.at("keyId").as_string(), key_id(mldsa, ed));
}

TEST_F(ReleaseToolTest, ManifestIsTheDesktopReleaseOfItsBundle) {
    const std::string body = read_file(*folder_ / "1.7.0.json");
    const auto document = json::parse(body).as_object();
    const auto& manifest = document.at("manifest").as_object();
    EXPECT_EQ(manifest.at("format").as_string(), "vellumtide-release/1");
    EXPECT_EQ(manifest.at("kind").as_string(), "desktop");
    EXPECT_EQ(manifest.at("id").as_string(), "1.7.0");
    EXPECT_EQ(manifest.at("version").as_string(), "1.7.0");
    EXPECT_EQ(manifest.at("keyId").as_string(), public_keys().at("keyId").as_string());
    ASSERT_EQ(manifest.at("files").as_array().size(), 1u);
    const auto& file = manifest.at("files").as_array()[0].as_object();
    EXPECT_EQ(file.at("name").as_string(), "vellumtide-1.7.0-linux-x86_64.tar.gz");
    // Digest and size are taken from the bundle in memory, not from the file, so a fault in how
    // the tool reads the file would show here.
    EXPECT_EQ(file.at("sha256").as_string(), sha256_hex(detail::bytes_of(*bundle_)));
    EXPECT_EQ(file.at("size").as_int64(), static_cast<std::int64_t>(bundle_->size()));
    EXPECT_EQ(file.at("url").as_string(),
              "https://downloads.example/vellumtide-1.7.0-linux-x86_64.tar.gz");
    // Standard Base64 with padding, of the sizes the algorithms give.
    const auto& signatures = document.at("signatures").as_object();
    EXPECT_EQ(core::base64_decode(signatures.at("mldsa65").as_string())
                  .value_or(std::vector<std::uint8_t>{})
                  .size(),
              3309u);
    EXPECT_EQ(core::base64_decode(signatures.at("ed25519").as_string())
                  .value_or(std::vector<std::uint8_t>{})
                  .size(),
              64u);
}

TEST_F(ReleaseToolTest, ProgramChecksTheSignedManifest) {
    const std::string body = read_file(*folder_ / "1.7.0.json");
    const std::string odd = read_file(*folder_ / "odd.json");
    const std::string changed = changed_bundle();
    const std::string context(kContext);
    // `body` and `package` are references, which spares a copy of the bundle for each case. They
    // must refer to strings that outlive the table, as the locals above and the suite's bundle do.
    struct Case {
        std::string name;
        const std::string& body;
        std::string version;
        const std::string& package;
        std::string context;
        CheckResult result;
        std::string_view reason;
    };
    // Each failing case departs from the first in one input and expects its own reason, so a
    // refusal on other grounds fails the test. The wrong context is also 21 bytes long and differs
    // only in its last character.
    const Case cases[] = {
        {"the release as signed", body, "1.7.0", *bundle_, context, CheckResult::Verified, ""},
        {"escapes and UTF-8", odd, std::string(kOddVersion), *bundle_, context,
         CheckResult::Verified, ""},
        {"a bundle one byte changed", body, "1.7.0", changed, context, CheckResult::Failed,
         kReasonOtherPackage},
        {"another version", body, "1.7.1", *bundle_, context, CheckResult::Failed,
         kReasonOtherVersion},
        {"another context", body, "1.7.0", *bundle_, "vellumtide-release-v2", CheckResult::Failed,
         kReasonSignatures},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseCheck check =
            check_manifest(c.body, c.version, detail::bytes_of(c.package), keys(c.context));
        EXPECT_EQ(check.result, c.result);
        EXPECT_EQ(check.reason, c.reason);
    }
}

TEST_F(ReleaseToolTest, FeedCarriesMinisignSignatureOfTheBundle) {
    const auto feed = json::parse(read_file(*folder_ / "latest.json")).as_object();
    EXPECT_EQ(feed.at("version").as_string(), "1.7.0");
    EXPECT_EQ(feed.at("notes").as_string(), "Faster start");
    // The whole text must match: 2030-01-02T03:04:05Z passes, while a fraction of a second or an
    // offset such as +00:00 does not.
    EXPECT_TRUE(std::regex_match(std::string(feed.at("pub_date").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << feed.at("pub_date");
    const auto& platform = feed.at("platforms").at("linux-x86_64").as_object();
    EXPECT_EQ(platform.at("url").as_string(), "https://downloads.example/v.tar.gz");
    // The feed holds the complete minisign signature text in Base64, so it is decoded once here
    // before the verifier reads it.
    const auto signature = core::base64_decode(platform.at("signature").as_string());
    ASSERT_TRUE(signature);
    const std::string signature_text(signature->begin(), signature->end());
    const std::string public_key = read_file(*folder_ / "ms.pub");

    const auto accepted = verify_minisign(public_key, signature_text, detail::bytes_of(*bundle_));
    ASSERT_TRUE(accepted) << accepted.error().text;
    // The URL given to the feed ends in v.tar.gz, so this name can only have come from the path
    // passed as --bundle.
    EXPECT_NE(accepted->find("vellumtide-1.7.0-linux-x86_64.tar.gz"), std::string::npos);
    const std::string changed = changed_bundle();
    const auto refused = verify_minisign(public_key, signature_text, detail::bytes_of(changed));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, kMinisignDoesNotHold);
}

TEST_F(ReleaseToolTest, KeysNeedAPassphrase) {
    // An unset variable and one set to nothing must be refused alike. The first case is truly
    // unset because run_tool removes an inherited value.
    for (const std::string& env : {std::string(), std::string("VELLUMTIDE_RELEASE_PASSPHRASE=")}) {
        SCOPED_TRACE(env.empty() ? "unset" : "empty");
        const fs::path out = *folder_ / "refused";
        const ToolRun run = run_tool(env, "keys --out " + sh_word(out.string()));
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.output,
                  "release: set VELLUMTIDE_RELEASE_PASSPHRASE to the release keys' passphrase\n");
        // The refusal has to come before the output folder is made, leaving nothing half written.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ReleaseToolTest, PrivateKeysAreSealed) {
    const fs::path secret = *folder_ / "keys" / "release-keys.secret";
    // An exact comparison: one further permission bit, such as read for the group, fails the test.
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string sealed = read_file(secret);
    EXPECT_FALSE(read_json(sealed)) << "the private keys are readable as JSON";
    const auto published = public_keys();
    // The two field names and the public Ed25519 text come from the published file; finding one of
    // them here would mean that part of the key data had been stored in plain form.
    for (const std::string_view plain : {std::string_view("mldsa65"), std::string_view("ed25519"),
                                         std::string_view(published.at("ed25519").as_string())})
        EXPECT_EQ(sealed.find(plain), std::string::npos) << plain;

    // Only the passphrase opens them.
    const ToolRun wrong =
        run_tool("VELLUMTIDE_RELEASE_PASSPHRASE=wrong",
                 "manifest --keys " + sh_word((*folder_ / "keys").string()) + " --context " +
                     sh_word(kContext) + " --version 1.7.0 --bundle " +
                     sh_word((*folder_ / "vellumtide-1.7.0-linux-x86_64.tar.gz").string()) +
                     " --out " + sh_word((*folder_ / "wrong.json").string()));
    EXPECT_NE(wrong.status, 0);
    // The full message is compared, so the failure is known to come from opening the key file and
    // not from another argument.
    EXPECT_EQ(wrong.output, "release: the passphrase does not open " + secret.string() +
                                " (or the file is damaged)\n");
    EXPECT_FALSE(fs::exists(*folder_ / "wrong.json"));
}

TEST_F(ReleaseToolTest, RefusesWhatCouldNeverVerify) {
    const std::string keys_dir = sh_word((*folder_ / "keys").string());
    const std::string bundle =
        sh_word((*folder_ / "vellumtide-1.7.0-linux-x86_64.tar.gz").string());
    const std::string out = sh_word((*folder_ / "refused.json").string());
    struct Case {
        std::string arguments;
        std::string said;
    };
    // Each case is run with the right passphrase, so the refusal must come from the arguments. The
    // first context lacks "-v1" and so has 18 bytes; the beta origin is refused for its final
    // slash alone. Paths are quoted in the arguments but appear bare in the messages.
    const Case cases[] = {
        {"manifest --keys " + keys_dir + " --context vellumtide-release --version 1.7.0 --bundle " +
             bundle + " --out " + out,
         "release: the signature context must be 21 bytes, not 18\n"},
        {"manifest --keys " + keys_dir + " --context " + sh_word(kContext) +
             " --version 1.7.0 --bundle " + bundle + " --url http://plain.example/b --out " + out,
         "release: the bundle URL must be an https URL\n"},
        {"manifest --keys " + keys_dir + " --context " + sh_word(kContext) + " --version 1.7.0 " +
             "--bundle " + sh_word((*folder_ / "absent").string()) + " --out " + out,
         "release: cannot read the bundle " + (*folder_ / "absent").string() +
             ": ENOENT: no such file or directory, open '" + (*folder_ / "absent").string() +
             "'\n"},
        {"feed --version 1.7.0 --url https://d.example/b --bundle " + bundle + " --out " + out,
         "release: option --minisign-key is required\n"},
        {"settings --keys " + keys_dir + " --minisign-pub " +
             sh_word((*folder_ / "ms.pub").string()) + " --context " + sh_word(kContext) +
             " --beta https://beta.example/ --production https://example.org",
         "release: the beta origin must be written as https://host[:port], not "
         "\"https://beta.example/\"\n"},
        {"sign",
         "release: usage: release.mjs keys | manifest | feed | settings [--option value]...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = run_tool(with_passphrase(), c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.output, c.said);
    }
    // One check after the loop is enough, because every case that names an output file names this
    // one.
    EXPECT_FALSE(fs::exists(*folder_ / "refused.json"));
}

TEST_F(ReleaseToolTest, SettingsNameTheKeysForTheBuild) {
    // Runs without the passphrase, so the settings must be obtainable without opening the sealed
    // private keys.
    const ToolRun run = run_tool(
        "", "settings --keys " + sh_word((*folder_ / "keys").string()) + " --minisign-pub " +
                sh_word((*folder_ / "ms.pub").string()) + " --context " + sh_word(kContext) +
                " --beta https://beta.example:8443 --production https://example.org");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto published = public_keys();
    // The flags must come in this order on one line. The minisign public key file is encoded
    // whole, comment line included, so its spaces and line breaks cannot split the flag.
    EXPECT_EQ(run.output, "-DVELLUMTIDE_RELEASE_MLDSA65_KEY=" +
                              std::string(published.at("mldsa65").as_string()) +
                              " -DVELLUMTIDE_RELEASE_ED25519_KEY=" +
                              std::string(published.at("ed25519").as_string()) +
                              " -DVELLUMTIDE_RELEASE_CONTEXT=vellumtide-release-v1"
                              " -DVELLUMTIDE_UPDATE_KEY=" +
                              core::base64_encode(read_file(*folder_ / "ms.pub")) +
                              " -DVELLUMTIDE_BETA_ORIGIN=https://beta.example:8443"
                              " -DVELLUMTIDE_PRODUCTION_ORIGIN=https://example.org\n");
}

// The keys and origins compiled into this build are ones an update could be checked with.
TEST(BuildSettings, HoldUsableKeysAndOrigins) {
    EXPECT_EQ(core::base64_decode(kBuildMldsa65Key).value_or(std::vector<std::uint8_t>{}).size(),
              1952u);
    EXPECT_EQ(core::base64_decode(kBuildEd25519Key).value_or(std::vector<std::uint8_t>{}).size(),
              32u);
    // The same length that the tool demands of --context when it signs.
    EXPECT_EQ(kBuildContext.size(), 21u);
    // Padded Base64 of 152 characters holds 112 to 114 bytes, here the whole text of a minisign
    // public key file, as the checks below confirm.
    EXPECT_EQ(kBuildUpdateKey.size(), 152u);
    const auto update_key = core::base64_decode(kBuildUpdateKey);
    ASSERT_TRUE(update_key);
    const std::string key_text(update_key->begin(), update_key->end());
    EXPECT_TRUE(key_text.starts_with("untrusted comment: minisign public key ")) << key_text;
    // A readable key: the check gets as far as the signature.
    const auto checked = verify_minisign(key_text, "not a signature", {});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, kMinisignBadSignature);
    for (const std::string_view origin : {kBuildBetaOrigin, kBuildProductionOrigin})
        EXPECT_TRUE(std::regex_match(std::string(origin), std::regex("https://[^/?#]+"))) << origin;
}

}  // namespace
}  // namespace vt::updates
