/*
 * Judges a release manifest and turns the verdict into an install decision. check_manifest parses
 * the body, compares the manifest's own claims, verifies both signatures over a rebuilt message
 * and last looks for the package's digest. Each failure ends the check with its own reason, so
 * Verified means that every step passed. decide then maps the result to allowed, allowed with a
 * warning, or refused. Nothing is kept between calls.
 */
#include <algorithm>

#include "mldsa/mldsa65.h"
#include "updates/detail/openssl.h"
#include "updates/release.h"

namespace vt::updates {
namespace {

// decide puts the reason between "was not installed: " and a full stop, so it has to read as the
// end of a sentence.
ReleaseCheck failed(std::string_view reason) {
    return {CheckResult::Failed, std::string(reason)};
}

// The member `key` of `object` when it is a string.
const json::string* string_member(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(json::string_view(key.data(), key.size()));
    return value ? value->if_string() : nullptr;
}

// A missing member or one of another type counts as unequal, so callers need no separate test for
// presence.
bool string_is(const json::object& object, std::string_view key, std::string_view expected) {
    const auto* text = string_member(object, key);
    return text && std::string_view(text->data(), text->size()) == expected;
}

// One matching entry is enough. Entries that are not objects are passed over, and an empty list
// matches nothing. The comparison is exact, so digests must be in lowercase hex as sha256_hex
// writes them.
bool names_package(const json::object& manifest, std::string_view digest) {
    const auto* files = manifest.if_contains("files");
    if (!files || !files->is_array()) return false;
    return std::ranges::any_of(files->get_array(), [&](const json::value& file) {
        return file.is_object() && string_is(file.get_object(), "sha256", digest);
    });
}

}  // namespace

// Drops every other character instead of escaping it: "1.2/3?x" becomes "1.23x", so a version
// cannot add a path segment or a query to the manifest's URL. check_manifest still compares the
// full version, so a manifest found under a shortened name does not pass for it.
std::string url_form(std::string_view version) {
    std::string out;
    for (const char ch : version) {
        const bool kept = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                          (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.' ||
                          ch == '_';
        if (kept) out += ch;
    }
    return out;
}

// The signatures cover this rebuilt text, not the body as received. A change to the separator or
// to canonical_json's output would make existing signatures fail.
std::string signed_message(std::string_view context, const json::object& manifest) {
    std::string message(context);
    message += '\n';
    message += canonical_json(manifest);
    return message;
}

ReleaseCheck check_manifest(std::string_view body, std::string_view version,
                            std::span<const std::uint8_t> package, const ReleaseKeys& keys) {
    // The pointers and references below lead into `document`, so it has to live until the function
    // returns.
    const auto document = read_json(body);
    const json::object* top = document ? document->if_object() : nullptr;
    const json::value* manifest_value = top ? top->if_contains("manifest") : nullptr;
    if (!manifest_value || !manifest_value->is_object()) return failed(kReasonUnreadable);
    const json::object& manifest = manifest_value->get_object();

    if (!string_is(manifest, "format", "vellumtide-release/1") ||
        !string_is(manifest, "kind", "desktop"))
        return failed(kReasonNotDesktop);
    // Both members must equal the version asked for; otherwise a validly signed manifest of
    // another release would pass.
    if (!string_is(manifest, "id", version) || !string_is(manifest, "version", version))
        return failed(kReasonOtherVersion);
    if (!string_is(manifest, "keyId", key_id(keys.mldsa65, keys.ed25519)))
        return failed(kReasonOtherKey);

    // The signatures stand beside the manifest, not inside it, since they cover all of it.
    const json::value* signatures_value = top->if_contains("signatures");
    const json::object* signatures = signatures_value ? signatures_value->if_object() : nullptr;
    const json::string* mldsa_text = signatures ? string_member(*signatures, "mldsa65") : nullptr;
    const json::string* ed_text = signatures ? string_member(*signatures, "ed25519") : nullptr;
    if (!mldsa_text || !ed_text) return failed(kReasonNoSignature);

    const auto mldsa_signature = decode_base64_lenient({mldsa_text->data(), mldsa_text->size()});
    const auto ed_signature = decode_base64_lenient({ed_text->data(), ed_text->size()});
    const auto mldsa_key = decode_base64_lenient(keys.mldsa65);
    const auto ed_key = decode_base64_lenient(keys.ed25519);
    if (!mldsa_signature || !ed_signature || !mldsa_key || !ed_key)
        return failed(kReasonUndecodable);

    // The context opens the message and also goes to ML-DSA as a separate argument; Ed25519 gets
    // it through the message alone.
    const std::string message = signed_message(keys.context, manifest);
    const auto message_bytes = detail::bytes_of(message);
    // ML-DSA first; the Ed25519 signature is not looked at when it fails.
    if (!mldsa::verify(*mldsa_key, message_bytes, detail::bytes_of(keys.context), *mldsa_signature))
        return failed(kReasonSignatures);
    if (!verify_ed25519(*ed_key, message_bytes, *ed_signature)) return failed(kReasonSignatures);

    // The manifest's digests count only once both signatures hold, and this ties them to the bytes
    // at hand.
    if (!names_package(manifest, sha256_hex(package))) return failed(kReasonOtherPackage);
    return {CheckResult::Verified, {}};
}

Decision decide(const ReleaseCheck& check, std::string_view version, std::int64_t clock_seconds) {
    const std::string v(version);
    switch (check.result) {
        case CheckResult::Verified:
            return {Install::Allowed, {}};
        case CheckResult::Missing:
            // A clock before the epoch counts as 0. The comparison is strict, so refusal starts at
            // the very second of the limit.
            if (std::max<std::int64_t>(clock_seconds, 0) < kManifestRequiredFrom)
                return {Install::AllowedWithWarning,
                        "Version " + v +
                            " has no signed release manifest yet. It installs as before; from 1 "
                            "Feb 2027 it would not."};
            return {Install::Refused,
                    "Version " + v + " was not installed: it has no signed release manifest."};
        case CheckResult::Failed:
            break;
    }
    // Failed ends here whatever the clock says: the grace period is for a missing manifest, not
    // for one that did not pass.
    return {Install::Refused, "Version " + v + " was not installed: " + check.reason + "."};
}

}  // namespace vt::updates
