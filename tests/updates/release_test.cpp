// verify_release against two web-app origins on loopback (tests/updates/peers/manifest_server.py)
// serving manifests signed by an independent implementation (tests/updates/peers/
// release_signer.mjs over @noble/post-quantum and @noble/curves) with test keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/base64.h"
#include "peer_run.h"
#include "platform/process.h"
#include "scratch.h"
#include "updates/detail/openssl.h"
#include "updates/release.h"
#include "wait.h"

namespace vt::updates {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives empty text, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folders above the file and replaces earlier content. The stream is closed on return,
// so the server's next read finds the whole text.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One origin: the server process, the folder it serves and the requests it has seen.
class Origin {
public:
    // Starts the server with its output going to the log file, then learns the port from the first
    // line of that log. The same log later supplies the request lines, so one file serves both
    // purposes.
    explicit Origin(const fs::path& folder) : root_(folder / "root"), log_(folder / "log") {
        fs::create_directories(root_);
        auto output = platform::OutputFile::create(log_);
        EXPECT_TRUE(output);
        auto child = platform::ChildProcess::spawn(
            {"/usr/bin/python3",
             {VT_UPDATES_TEST_DIR "/peers/manifest_server.py", root_.string()},
             folder},
            *output);
        EXPECT_TRUE(child) << (child ? "" : child.error().text);
        if (child) child_.emplace(std::move(*child));
        // Waits for the newline, not merely for some output, because a half-written line would
        // yield a cut-off port number.
        test_support::wait_until([&] { return read_file(log_).find('\n') != std::string::npos; },
                                 "the manifest server to listen");
        const std::string first = read_file(log_);
        // The first five characters of the line are skipped and the rest is the port: with the
        // newline at index 10, substr(5, 5) takes a five-digit number.
        origin_ = "http://127.0.0.1:" + first.substr(5, first.find('\n') - 5);
    }

    const std::string& origin() const { return origin_; }
    // Serves `body` (or answers `status`) at the manifest path of `url_version`, nothing else.
    void serve(std::string_view url_version, std::optional<std::string_view> body, int status,
               std::string_view location = "") {
        // Everything from the previous case goes first. A leftover .status or .location file would
        // otherwise still shape the answer for the same version.
        fs::remove_all(root_ / "releases");
        const fs::path file = root_ / "releases" / "desktop" / (std::string(url_version) + ".json");
        // No body and an empty body differ: nullopt writes no file, while "" writes an empty one
        // that can be served with status 200.
        if (body) write_file(file, *body);
        // 200 is the server's normal answer for an existing file, so it needs no .status file
        // beside it.
        if (status != 200) write_file(file.string() + ".status", std::to_string(status));
        if (!location.empty()) write_file(file.string() + ".location", location);
    }
    // The request lines seen so far.
    std::vector<std::string> requests() const {
        // Keeps only lines beginning with "GET ", which leaves out the line announcing the port.
        // The log grows for as long as the server lives, so callers compare the count before and
        // after a call instead of expecting a fixed number.
        std::vector<std::string> lines;
        std::istringstream in(read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("GET ")) lines.push_back(line);
        return lines;
    }

private:
    fs::path root_;
    fs::path log_;
    // Optional because the process can only be started in the constructor's body, once the log
    // file exists.
    std::optional<platform::ChildProcess> child_;
    std::string origin_;
};

// Given both to the signer and to the verifier through keys(); the signatures hold only if the two
// agree on it.
constexpr std::string_view kContext = "vellumtide-release-v1";

// The signer runs once and the two servers start once for the whole suite, since both are slow to
// set up. The tests share them, so each case has to call serve() on both origins before it checks
// a release.
class ReleaseCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fs::path(test_support::fresh_scratch("vt-release"));
        package_ = new std::string(300000, 'v');
        // The signer receives the context, the package's SHA-256 and two versions, and prints JSON
        // with the keys, the key id and the signed manifests. The single quotes keep "1.7.0 beta"
        // one argument despite its space.
        const auto out = test_support::run_peer(
            "node " VT_UPDATES_TEST_DIR "/peers/release_signer.mjs manifests " +
            std::string(kContext) + " " + sha256_hex(detail::bytes_of(*package_)) +
            " 1.7.0 '1.7.0 beta'");
        // Must come before the parse below, which dereferences the output.
        ASSERT_TRUE(out) << "the signer did not run";
        signed_ = new json::value(json::parse(*out));
        production_ = new Origin(*folder_ / "production");
        beta_ = new Origin(*folder_ / "beta");
    }
    static void TearDownTestSuite() {
        // The servers go before the folder, because their served files and logs lie inside it.
        delete production_;
        delete beta_;
        fs::remove_all(*folder_);
        delete folder_;
        delete package_;
        delete signed_;
    }

    static ReleaseKeys keys() {
        return {std::string(signed_->at("mldsa65Key").as_string()),
                std::string(signed_->at("ed25519Key").as_string()), std::string(kContext)};
    }
    // Index 0 is the manifest for "1.7.0" and index 1 the one for "1.7.0 beta", in the order the
    // versions were given to the signer.
    static const json::object& signed_manifest(int i) {
        return signed_->at("manifests").at(static_cast<std::size_t>(i)).as_object();
    }

    static fs::path* folder_;
    static std::string* package_;
    static json::value* signed_;
    static Origin* production_;
    static Origin* beta_;
};
fs::path* ReleaseCheckTest::folder_ = nullptr;
std::string* ReleaseCheckTest::package_ = nullptr;
json::value* ReleaseCheckTest::signed_ = nullptr;
Origin* ReleaseCheckTest::production_ = nullptr;
Origin* ReleaseCheckTest::beta_ = nullptr;

// A manifest written loosely: members in reverse order, white space around everything, numbers
// and strings as Boost.JSON spells them.
std::string loose(const json::value& value) {
    if (value.is_object()) {
        std::vector<std::string> members;
        // Inserting at the front reverses the members: {"a":1,"b":2} comes out with "b" first. A
        // check that hashed the text as received, rather than its canonical form, would fail on
        // this.
        for (const auto& member : value.get_object())
            members.insert(members.begin(), "\n  " + json::serialize(json::value(member.key())) +
                                                " : " + loose(member.value()));
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i) out += (i ? " ," : "") + members[i];
        return out + "\n}";
    }
    if (value.is_array()) {
        std::string out = "[ ";
        // The text starts as two characters, "[ ", so a size above 2 means an element is already
        // there and a comma is due. Elements keep their order, because in an array order is part
        // of the value.
        for (const auto& element : value.get_array())
            out += (out.size() > 2 ? " , " : "") + loose(element);
        return out + " ]";
    }
    // Boost.JSON writes the double 2.5 as 2.5E0, the spelling that the "2.5 written 2.50" case
    // searches for.
    return json::serialize(value);
}

std::string document(const std::string& manifest, std::string_view mldsa, std::string_view ed,
                     std::string_view outside = "") {
    // The parts are pasted in as raw text, unescaped, which lets a case supply broken or repeated
    // members. The outside text has to bring its own leading comma, as in , "served" : {"by":
    // "mirror"}.
    return "{ \"signatures\" : { \"mldsa65\" : \"" + std::string(mldsa) + "\", \"ed25519\" : \"" +
           std::string(ed) + "\" }" + std::string(outside) + ",\n \"manifest\" : " + manifest + "}";
}

// Turns standard Base64 into the URL-safe alphabet without padding: "+/8=" becomes "-_8".
std::string url_safe_unpadded(std::string text) {
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    std::erase(text, '=');
    return text;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    // Without this check, a search text missing from the manifest would leave it unchanged, and a
    // case expecting Verified would pass without testing anything.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(ReleaseCheckTest, ManifestTable) {
    // The test keys' id, as the independent signer computed it.
    ASSERT_EQ(key_id(keys().mldsa65, keys().ed25519),
              std::string(signed_->at("keyId").as_string()));

    const auto& release = signed_manifest(0);
    const auto& manifest = release.at("manifest");
    const std::string mldsa(release.at("mldsa65").as_string());
    const std::string ed(release.at("ed25519").as_string());
    // Signatures from the second manifest are well formed and of the right length, so only the
    // text they cover is wrong.
    const std::string other_mldsa(signed_manifest(1).at("mldsa65").as_string());
    const std::string other_ed(signed_manifest(1).at("ed25519").as_string());
    const std::string canonical(release.at("canonical").as_string());
    const std::string text = loose(manifest);
    // Works on a copy, so the shared manifest stays as signed for the other cases. The subscript
    // replaces a member that exists and adds one that does not, which is how "channel" gets in.
    auto changed = [&](std::string_view key, json::value value) {
        json::value copy = manifest;
        copy.as_object()[key] = std::move(value);
        return loose(copy);
    };
    auto without = [&](std::string_view key) {
        json::value copy = manifest;
        copy.as_object().erase(key);
        return loose(copy);
    };
    // The ML-DSA signature one byte short, still good Base64.
    auto short_bytes = *decode_base64_lenient(mldsa);
    // The byte is cut after decoding, so the new text still decodes. The case therefore reaches
    // the signature check and expects kReasonSignatures, not kReasonUndecodable.
    short_bytes.pop_back();
    const std::string short_mldsa = core::base64_encode(short_bytes);
    const std::string id(signed_->at("keyId").as_string());

    struct Case {
        std::string name;
        std::string body;
        CheckResult result;
        std::string_view reason;
        // The version asked for, which also selects the path served. Asking for 1.7.1 finds the
        // 1.7.0 manifest at that path, so the outcome is a wrong version and not a missing
        // manifest.
        std::string version = "1.7.0";
        bool other_package = false;
    };
    // Changes of layout, escapes or number spelling still verify, while a changed value does not.
    // The keyId, kind, format, id and version rows also break the signatures, yet they expect
    // their own reasons, so verify_release has to report those ahead of kReasonSignatures. Members
    // beside "manifest" and "signatures" are not covered by the signatures.
    const Case cases[] = {
        {"as signed",
         R"({"manifest":)" + canonical + R"(,"signatures":{"mldsa65":")" + mldsa +
             R"(","ed25519":")" + ed + R"("}})",
         CheckResult::Verified, ""},
        {"reordered and re-spaced", document(text, mldsa, ed), CheckResult::Verified, ""},
        {"other escapes",
         document(replaced(text,
                           "Caf\xc3\xa9 \xc3\xbc"
                           "ber/alles",
                           R"(Caf\u00e9 \u00FCber\/alles)"),
                  mldsa, ed),
         CheckResult::Verified, ""},
        {"2.5 written 2.50", document(replaced(text, "2.5E0", "2.50"), mldsa, ed),
         CheckResult::Verified, ""},
        {"a member outside", document(text, mldsa, ed, R"(, "served" : {"by": "mirror"})"),
         CheckResult::Verified, ""},
        {"URL-safe unpadded signatures",
         document(text, url_safe_unpadded(mldsa), url_safe_unpadded(ed)), CheckResult::Verified,
         ""},
        {"a member added", document(changed("channel", "stable"), mldsa, ed), CheckResult::Failed,
         kReasonSignatures},
        {"a string changed", document(changed("notes", "Cafe"), mldsa, ed), CheckResult::Failed,
         kReasonSignatures},
        {"a number changed", document(changed("size", 2.25), mldsa, ed), CheckResult::Failed,
         kReasonSignatures},
        {"2.5 written as an integer 2", document(changed("size", 2), mldsa, ed),
         CheckResult::Failed, kReasonSignatures},
        {"ML-DSA signature of another manifest", document(text, other_mldsa, ed),
         CheckResult::Failed, kReasonSignatures},
        {"Ed25519 signature of another manifest", document(text, mldsa, other_ed),
         CheckResult::Failed, kReasonSignatures},
        {"ML-DSA signature a byte short", document(text, short_mldsa, ed), CheckResult::Failed,
         kReasonSignatures},
        {"signatures swapped", document(text, ed, mldsa), CheckResult::Failed, kReasonSignatures},
        {"files without the package", document(text, mldsa, ed), CheckResult::Failed,
         kReasonOtherPackage, "1.7.0", true},
        {"keyId of 17 characters", document(changed("keyId", json::string(id + "0")), mldsa, ed),
         CheckResult::Failed, kReasonOtherKey},
        {"keyId missing", document(without("keyId"), mldsa, ed), CheckResult::Failed,
         kReasonOtherKey},
        {"kind mobile", document(changed("kind", "mobile"), mldsa, ed), CheckResult::Failed,
         kReasonNotDesktop},
        {"format 2", document(changed("format", "vellumtide-release/2"), mldsa, ed),
         CheckResult::Failed, kReasonNotDesktop},
        {"another version asked", document(text, mldsa, ed), CheckResult::Failed,
         kReasonOtherVersion, "1.7.1"},
        {"id not the version", document(changed("id", "1.7.0 "), mldsa, ed), CheckResult::Failed,
         kReasonOtherVersion},
        {"version a number", document(changed("version", 1.7), mldsa, ed), CheckResult::Failed,
         kReasonOtherVersion},
        {"no signatures", "{\"manifest\":" + text + "}", CheckResult::Failed, kReasonNoSignature},
        {"ed25519 missing",
         "{\"manifest\":" + text + R"(,"signatures":{"mldsa65":")" + mldsa + "\"}}",
         CheckResult::Failed, kReasonNoSignature},
        {"mldsa65 not a string",
         "{\"manifest\":" + text + R"(,"signatures":{"mldsa65":1,"ed25519":")" + ed + "\"}}",
         CheckResult::Failed, kReasonNoSignature},
        {"a signature that is not Base64", document(text, "@" + mldsa, ed), CheckResult::Failed,
         kReasonUndecodable},
        {"not JSON", "<html>maintenance</html>", CheckResult::Failed, kReasonUnreadable},
        {"manifest an array", R"({"manifest":[],"signatures":{}})", CheckResult::Failed,
         kReasonUnreadable},
        {"a key repeated", document(text, mldsa, ed, R"(, "manifest" : {})"), CheckResult::Failed,
         kReasonUnreadable},
    };
    // One more byte gives a different SHA-256, so the manifest and its signatures hold but list no
    // file matching this package.
    const std::string other_package = *package_ + "!";
    for (const auto& c : cases) {
        production_->serve(url_form(c.version), c.body, 200);
        // Beta has nothing to offer, so a verdict other than Missing can only come from
        // production's answer.
        beta_->serve(url_form(c.version), std::nullopt, 404);
        const auto check =
            verify_release(c.version, detail::bytes_of(c.other_package ? other_package : *package_),
                           {{production_->origin(), beta_->origin()}, ""}, keys());
        EXPECT_EQ(check.result, c.result) << c.name << ": " << check.reason;
        EXPECT_EQ(check.reason, c.reason) << c.name;
    }
}

// Which source decides: a failed request or a status outside 2xx moves on, any other answer
// decides, even one that is not a manifest.
TEST_F(ReleaseCheckTest, SourcesInOrder) {
    const auto& release = signed_manifest(0);
    const std::string good =
        document(loose(release.at("manifest")), std::string(release.at("mldsa65").as_string()),
                 std::string(release.at("ed25519").as_string()));
    const auto& spaced = signed_manifest(1);
    const std::string good_spaced =
        document(loose(spaced.at("manifest")), std::string(spaced.at("mldsa65").as_string()),
                 std::string(spaced.at("ed25519").as_string()));
    // {good} alone means that body with status 200, and {std::nullopt, 404} means no file at all.
    struct Serve {
        std::optional<std::string> body;
        int status = 200;
        bool to_beta = false;  // a redirect to the same path at the beta origin
    };
    struct Case {
        std::string name;
        Serve production;
        Serve beta;
        // When false, a closed port takes the place of production's address, while its server
        // keeps running unasked.
        bool production_reachable;
        CheckResult result;
        std::string_view reason;
        // How many requests beta must see: 0 when production's answer decides, 1 when the check
        // moves on or follows a redirect there.
        std::size_t beta_requests;
        std::string version = "1.7.0";
    };
    // Status 204 lies within 2xx, so its empty body decides and counts as unreadable. With 500 the
    // good body is ignored, and beta's 404 then leaves Missing. A 301 without a location moves on
    // like a failure, while the 302 to beta is followed, so the one request beta sees there is the
    // redirected one.
    const Case cases[] = {
        {"production 404, beta decides",
         {std::nullopt, 404},
         {good},
         true,
         CheckResult::Verified,
         "",
         1},
        {"production 200 not JSON decides",
         {"not json"},
         {good},
         true,
         CheckResult::Failed,
         kReasonUnreadable,
         0},
        {"production 200 empty decides",
         {""},
         {good},
         true,
         CheckResult::Failed,
         kReasonUnreadable,
         0},
        {"production 204 decides",
         {"", 204},
         {good},
         true,
         CheckResult::Failed,
         kReasonUnreadable,
         0},
        {"production 500, beta 404",
         {good, 500},
         {std::nullopt, 404},
         true,
         CheckResult::Missing,
         "",
         1},
        {"production 301 without a location, beta decides",
         {good, 301},
         {good},
         true,
         CheckResult::Verified,
         "",
         1},
        {"production redirects to beta's copy",
         {std::nullopt, 302, true},
         {good},
         true,
         CheckResult::Verified,
         "",
         1},
        {"production unreachable, beta decides",
         {std::nullopt, 404},
         {good},
         false,
         CheckResult::Verified,
         "",
         1},
        {"production good", {good}, {"not json"}, true, CheckResult::Verified, "", 0},
        {"a version with a space",
         {good_spaced},
         {std::nullopt, 404},
         true,
         CheckResult::Verified,
         "",
         0,
         "1.7.0 beta"},
    };
    for (const auto& c : cases) {
        // url_form drops the space, so "1.7.0 beta" is asked for as 1.7.0beta.json, while the
        // manifest inside still has to name the version with its space.
        const std::string path = "/releases/desktop/" + url_form(c.version) + ".json";
        production_->serve(url_form(c.version), c.production.body, c.production.status,
                           c.production.to_beta ? beta_->origin() + path : "");
        beta_->serve(url_form(c.version), c.beta.body, c.beta.status);
        // Both logs already hold requests from earlier cases and tests, so only the growth during
        // this call counts.
        const auto production_before = production_->requests().size();
        const auto beta_before = beta_->requests().size();
        // Port 1 on loopback: nothing listens there.
        const std::string production =
            c.production_reachable ? production_->origin() : "http://127.0.0.1:1";
        const auto check = verify_release(c.version, detail::bytes_of(*package_),
                                          {{production, beta_->origin()}, ""}, keys());
        EXPECT_EQ(check.result, c.result) << c.name << ": " << check.reason;
        EXPECT_EQ(check.reason, c.reason) << c.name;
        const auto production_seen = production_->requests();
        const auto beta_seen = beta_->requests();
        // The server logs the Accept header along with the path, so this comparison checks both.
        const std::string asked =
            "GET /releases/desktop/" + url_form(c.version) + ".json accept=application/json";
        if (c.production_reachable) {
            // Exactly one more request also proves that a failed answer, such as the 500, is not
            // retried. The assertion guards back() below, which needs a list that is not empty.
            ASSERT_EQ(production_seen.size(), production_before + 1) << c.name;
            EXPECT_EQ(production_seen.back(), asked) << c.name;
        }
        // With an expected count of 0 this shows that beta was not contacted at all, not merely
        // that its answer was ignored.
        ASSERT_EQ(beta_seen.size(), beta_before + c.beta_requests) << c.name;
        // Without a new request, the last line would belong to an earlier case, or there might be
        // none.
        if (c.beta_requests) {
            EXPECT_EQ(beta_seen.back(), asked) << c.name;
        }
    }
}

}  // namespace
}  // namespace vt::updates
