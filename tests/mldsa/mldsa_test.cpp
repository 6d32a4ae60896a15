// ML-DSA-65 verification against Wycheproof's verification vectors and against signatures made
// by an independent implementation (@noble/post-quantum through tests/updates/peers/).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "hex.h"
#include "mldsa/mldsa65.h"
#include "peer_run.h"

namespace vt {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test_support::from_hex;

std::string hex_of(const json::value& v) {
    return std::string(v.as_string());
}

json::value read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Every case of Wycheproof's ML-DSA-65 verification file: valid signatures, wrong lengths,
// contexts over 255 bytes, malformed hints, norm violations, modified signatures.
TEST(Mldsa65, WycheproofVerificationVectors) {
    const auto file = read_json_file(VT_MLDSA_TEST_DATA "/mldsa_65_verify_test.json");
    int cases = 0;
    int valid = 0;
    for (const auto& group : file.at("testGroups").as_array()) {
        const Bytes key = from_hex(hex_of(group.at("publicKey")));
        for (const auto& test : group.at("tests").as_array()) {
            const auto& t = test.as_object();
            const Bytes message = from_hex(hex_of(t.at("msg")));
            const Bytes context = t.contains("ctx") ? from_hex(hex_of(t.at("ctx"))) : Bytes{};
            const Bytes signature = from_hex(hex_of(t.at("sig")));
            const bool expected = t.at("result").as_string() == "valid";
            EXPECT_EQ(mldsa::verify(key, message, context, signature), expected)
                << "tcId " << t.at("tcId").as_int64() << ": " << t.at("comment").as_string();
            ++cases;
            valid += expected ? 1 : 0;
        }
    }
    EXPECT_EQ(cases, 210);
    EXPECT_EQ(valid, 79);
}

// Signatures made by @noble/post-quantum with contexts of 0, 1, 21 and 255 bytes verify; any
// one flipped bit in the signature, the message, the context or the key, or a context of
// another length, does not.
TEST(Mldsa65, PeerSignaturesAndTheirMutations) {
    const auto out =
        test_support::run_peer("node " VT_UPDATES_TEST_DIR "/peers/release_signer.mjs mldsa");
    ASSERT_TRUE(out) << "the signer did not run";
    const auto cases = json::parse(*out).as_array();
    ASSERT_EQ(cases.size(), 12u);
    for (const auto& c : cases) {
        const Bytes key = from_hex(hex_of(c.at("publicKey")));
        const Bytes message = from_hex(hex_of(c.at("message")));
        const Bytes context = from_hex(hex_of(c.at("context")));
        const Bytes signature = from_hex(hex_of(c.at("signature")));
        ASSERT_EQ(key.size(), mldsa::kPublicKeySize);
        ASSERT_EQ(signature.size(), mldsa::kSignatureSize);
        EXPECT_TRUE(mldsa::verify(key, message, context, signature))
            << "context " << context.size();

        // Bits spread over the challenge, z, the hints and their counts.
        for (const std::size_t at : {0ul, 47ul, 48ul, 1700ul, 3247ul, 3248ul, 3300ul, 3308ul}) {
            Bytes changed = signature;
            changed[at] ^= 0x01;
            EXPECT_FALSE(mldsa::verify(key, message, context, changed)) << "signature byte " << at;
        }
        for (const std::size_t at : {0ul, 31ul, 32ul, 1000ul, 1951ul}) {
            Bytes changed = key;
            changed[at] ^= 0x80;
            EXPECT_FALSE(mldsa::verify(changed, message, context, signature)) << "key byte " << at;
        }
        Bytes changed_message = message;
        changed_message.back() ^= 0x01;
        EXPECT_FALSE(mldsa::verify(key, changed_message, context, signature));
        Bytes longer_context = context;
        longer_context.push_back(0);
        EXPECT_FALSE(mldsa::verify(key, message, longer_context, signature));
        if (!context.empty()) {
            Bytes changed_context = context;
            changed_context[0] ^= 0x01;
            EXPECT_FALSE(mldsa::verify(key, message, changed_context, signature));
        }
        EXPECT_FALSE(
            mldsa::verify(key, message, context, Bytes(signature.begin(), signature.end() - 1)));
        Bytes padded = signature;
        padded.push_back(0);
        EXPECT_FALSE(mldsa::verify(key, message, context, padded));
    }
}

}  // namespace
}  // namespace vt
