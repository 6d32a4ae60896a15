#pragma once
// Release verification: the signed release manifest that proves a downloaded package a second
// time (ML-DSA-65 and Ed25519 over the manifest's canonical form, the package's SHA-256 among
// the files it names), and the pieces it is built from, which the updater and the maker's
// signing tool share: the canonical form, the lenient Base64 reading, the key id.
//
// Nothing here touches shared state; every function may run on any thread. verify_release
// blocks on the network: call it from the blocking pool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vt::updates {

// ---- Canonical form ----------------------------------------------------------------------------

// Parses JSON text as the manifest check reads it: Boost.JSON's grammar, but every number with a
// fraction or an exponent, or an integer too large for 64 bits, read as the double nearest to
// its text (correctly rounded). A number beyond a double's range, or one that underflows it,
// makes the text unreadable: it has no canonical form that a signer could have signed.
// Duplicate keys in one object make it unreadable too.
std::optional<json::value> read_json(std::string_view text);

// The canonical form: no white space; object members ordered by the bytes of their keys;
// strings escaping only '"', '\\' and the control characters (\b \t \n \f \r, the rest as
// \u00xx); int64 and uint64 values in plain decimal; doubles as JavaScript writes numbers
// (shortest round-trip digits, plain notation from 1e-7 up to below 1e21, exponent notation
// beyond) with the exponent's "+" dropped and ".0" added to a value written without fraction or
// exponent, so 1.0, 0.1, 2.5, 100.0, 1e21, 1.5e-7; negative zero as -0.0.
std::string canonical_json(const json::value& value);

// ---- Keys, signatures, digests ------------------------------------------------------------------

// "-" read as "+", "_" as "/", every "=" dropped, then standard Base64 without padding (trailing
// bits must be zero). Accepts both alphabets, with or without padding.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text);

// The first 16 lowercase hex characters of SHA-256(ML-DSA key text "." Ed25519 key text), the
// texts exactly as held.
std::string key_id(std::string_view mldsa65_key_text, std::string_view ed25519_key_text);

// Lowercase hexadecimal SHA-256.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// RFC 8032 Ed25519 (pure): a 32-byte key and a 64-byte signature, anything else is false.
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

// ---- The release manifest
// ------------------------------------------------------------------------

// The release-signing keys and the 21-byte signature context the maker's tool signs with.
struct ReleaseKeys {
    std::string mldsa65;  // standard Base64 text of the 1952-byte key, as held
    std::string ed25519;  // standard Base64 text of the 32-byte key, as held
    std::string context;  // the signature context (21 bytes)
};

// Where manifests are looked up: web-app origins in the order they are tried (production, then
// beta), "https://host[:port]" without a trailing "/".
struct ManifestSources {
    std::vector<std::string> origins;
    // A certificate authority file to trust instead of the system's roots. Only tests set it.
    std::string ca_file;
    // A manifest request fails when its server sends nothing for this long.
    std::chrono::milliseconds stall_limit{30'000};
};

enum class CheckResult { Verified, Missing, Failed };

struct ReleaseCheck {
    CheckResult result = CheckResult::Missing;
    std::string reason;  // for Failed: one of the texts below, without a full stop
};

inline constexpr std::string_view kReasonUnreadable = "its release manifest could not be read";
inline constexpr std::string_view kReasonNotDesktop =
    "its release manifest is not a desktop release's";
inline constexpr std::string_view kReasonOtherVersion =
    "its release manifest is for another version";
inline constexpr std::string_view kReasonOtherKey =
    "its release manifest was signed with another key";
inline constexpr std::string_view kReasonNoSignature =
    "its release manifest is missing a signature";
inline constexpr std::string_view kReasonUndecodable =
    "its release manifest's signatures could not be read";
inline constexpr std::string_view kReasonSignatures =
    "its release manifest's signatures do not hold";
inline constexpr std::string_view kReasonOtherPackage =
    "the installer fetched is not the one its release names";

// The version as it stands in a manifest's address: only ASCII letters, digits and "+-._".
std::string url_form(std::string_view version);

// The signed message: the context, a line feed, the canonical form of `manifest`.
std::string signed_message(std::string_view context, const json::object& manifest);

// Checks one fetched manifest body against the version, the package and the keys (every step
// after the fetch). Never answers Missing.
ReleaseCheck check_manifest(std::string_view body, std::string_view version,
                            std::span<const std::uint8_t> package, const ReleaseKeys& keys);

// Fetches the manifest of `version` from each source in turn (GET origin + "/releases/desktop/"
// + url_form(version) + ".json", accept: application/json): a failed request, a status outside
// 200..299 or a body that cannot be read whole moves on to the next source; the first other
// answer decides. No source deciding is Missing.
ReleaseCheck verify_release(std::string_view version, std::span<const std::uint8_t> package,
                            const ManifestSources& sources, const ReleaseKeys& keys);

// ---- What the outcome means
// ----------------------------------------------------------------------

// Releases without a manifest are installed, with a warning, until this moment
// (2027-02-01 00:00:00 UTC), and refused from it on.
inline constexpr std::int64_t kManifestRequiredFrom = 1801440000;

enum class Install { Allowed, AllowedWithWarning, Refused };

struct Decision {
    Install install = Install::Refused;
    std::string text;  // empty when allowed without a word
};

// `clock_seconds`: the system clock read once, when the outcome is known, in whole seconds
// since 1970 (negative readings count as 0).
Decision decide(const ReleaseCheck& check, std::string_view version, std::int64_t clock_seconds);

}  // namespace vt::updates
