// The URL parser against the web-platform-tests URL data (tests/core/data/urltestdata.json, see
// SOURCES.md there), and the spellings of local addresses that the connection fences must see
// through.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "core/url.h"

namespace vt::core {
namespace {

namespace json = boost::json;

// Rows this parser is known to answer differently, by input, with the reason. Empty: every row
// passes.
const std::map<std::string, std::string, std::less<>> kExpectedFailures = {};

json::array load_wpt_rows() {
    std::ifstream file(VT_CORE_TEST_DATA "/urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str()).as_array();
}

std::string port_text(const Url& url) {
    return url.port ? std::to_string(*url.port) : "";
}

// Each field that differs from the row, as "name: got X, want Y"; empty when the row passes.
std::string differences(const json::object& row) {
    const std::string input(row.at("input").as_string());
    std::optional<Url> base;
    if (!row.at("base").is_null()) {
        base = parse_url(std::string_view(row.at("base").as_string()));
        if (!base) return "base did not parse";
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    const bool must_fail = row.contains("failure") && row.at("failure").as_bool();
    if (must_fail) return url ? "parsed as " + url->href() + ", want failure" : "";
    if (!url) return "failed to parse";

    const std::pair<const char*, std::string> got[] = {
        {"href", url->href()},       {"protocol", url->scheme + ":"}, {"username", url->username},
        {"password", url->password}, {"host", url->host_text()},      {"hostname", url->hostname()},
        {"port", port_text(*url)},   {"pathname", url->pathname()},   {"search", url->search()},
        {"hash", url->hash()},       {"origin", url->origin()},
    };
    std::string out;
    for (const auto& [name, value] : got) {
        const auto* want = row.if_contains(name);
        if (!want) continue;  // origin is given only on some rows
        if (value != std::string_view(want->as_string()))
            out += std::string(name) + ": got \"" + value + "\", want \"" +
                   std::string(want->as_string()) + "\"; ";
    }
    return out;
}

TEST(Url, EveryWebPlatformTestRow) {
    const json::array rows = load_wpt_rows();
    int passed = 0, total = 0, expected_failures = 0;
    for (const auto& entry : rows) {
        if (!entry.is_object()) continue;  // comments
        const auto& row = entry.as_object();
        const std::string input(row.at("input").as_string());
        ++total;
        const std::string diff = differences(row);
        const auto expected = kExpectedFailures.find(input);
        if (expected != kExpectedFailures.end()) {
            EXPECT_FALSE(diff.empty())
                << "now passes, drop it from the expected failures: " << input;
            ++expected_failures;
            continue;
        }
        EXPECT_EQ(diff, "") << "input \"" << input << "\" base " << json::serialize(row.at("base"));
        if (diff.empty()) ++passed;
    }
    EXPECT_EQ(total, 891);
    RecordProperty("passed", passed);
    std::printf("web-platform-tests URL rows: %d of %d passed, %d expected failures\n", passed,
                total, expected_failures);
}

// The spellings an address fence meets: each must come out as the host a browser would connect
// to.
TEST(Url, LocalAddressSpellings) {
    struct Row {
        const char* input;
        const char* href;
        HostKind kind;
        const char* hostname;
        const char* port;
    };
    const Row rows[] = {
        {"HTTP://LOCALHOST:11434/api/tags", "http://localhost:11434/api/tags", HostKind::Domain,
         "localhost", "11434"},
        {"http://127.1:8080/v1/models", "http://127.0.0.1:8080/v1/models", HostKind::Ipv4,
         "127.0.0.1", "8080"},
        {"http://0x7f.0.0.1:1234/v1/", "http://127.0.0.1:1234/v1/", HostKind::Ipv4, "127.0.0.1",
         "1234"},
        {"http://0177.0.0.1/", "http://127.0.0.1/", HostKind::Ipv4, "127.0.0.1", ""},
        {"http://2130706433/", "http://127.0.0.1/", HostKind::Ipv4, "127.0.0.1", ""},
        {"http://[::1]:8080/health", "http://[::1]:8080/health", HostKind::Ipv6, "[::1]", "8080"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", HostKind::Ipv6, "[::1]", ""},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", HostKind::Ipv6, "[::ffff:7f00:1]",
         ""},
        {"http://localhost./api/", "http://localhost./api/", HostKind::Domain, "localhost.", ""},
        {"http:\\\\localhost:11434\\api\\tags", "http://localhost:11434/api/tags", HostKind::Domain,
         "localhost", "11434"},
        {"http://local\thost:80/", "http://localhost/", HostKind::Domain, "localhost", ""},
        {"http://user@localhost/", "http://user@localhost/", HostKind::Domain, "localhost", ""},
        {"http://evil.example@127.0.0.1/", "http://evil.example@127.0.0.1/", HostKind::Ipv4,
         "127.0.0.1", ""},
        {"http://0xc0.0xa8.1.20:8080/", "http://192.168.1.20:8080/", HostKind::Ipv4, "192.168.1.20",
         "8080"},
        {"http://3232235796/", "http://192.168.1.20/", HostKind::Ipv4, "192.168.1.20", ""},
        {"http://LOCALHOST%2e/", "http://localhost./", HostKind::Domain, "localhost.", ""},
        {"http://ＬＯＣＡＬＨＯＳＴ/", "http://localhost/", HostKind::Domain, "localhost", ""},
        {"  http://localhost:0443/ \n", "http://localhost:443/", HostKind::Domain, "localhost",
         "443"},
        {"https://localhost:0443/", "https://localhost/", HostKind::Domain, "localhost", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        auto url = parse_url(row.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), row.href);
        ASSERT_TRUE(url->host);
        EXPECT_EQ(url->host->kind, row.kind);
        EXPECT_EQ(url->hostname(), row.hostname);
        EXPECT_EQ(port_text(*url), row.port);
    }
    EXPECT_EQ(parse_url("http://0xc0.0xa8.1.20:8080/")->host->ipv4, 0xC0A80114u);
    EXPECT_EQ(parse_url("http://3232235796/")->host->ipv4, 0xC0A80114u);
    EXPECT_EQ(parse_url("http://[::1]/")->host->ipv6,
              (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
}

// Spellings that are not URLs at all: a fence must refuse them rather than guess a host.
TEST(Url, RefusesHostsThatAreNotAddresses) {
    for (const char* input : {
             "http://127.0.0.1.5/",            // five IPv4 parts
             "http://4294967296/",             // past 32 bits
             "http://256.0.0.1/",              // a part past 255 before the last
             "http://0x100.0.0.1/",            // the same in hexadecimal
             "http://08.0.0.1/",               // 8 is not an octal digit
             "http://foo.09/",                 // ends in a number that is not one
             "http://[::1/",                   // unclosed bracket
             "http://[1:2:3:4:5:6:7:8:9]/",    // nine pieces
             "http://[::1::]/",                // two compressions
             "http://[::127.0.0.01]/",         // leading zero in embedded IPv4
             "http://local host/",             // space
             "http://a%41<b/",                 // forbidden code point
             "http://%00/",                    // decoded NUL
             "http://%C2%AD/",                 // IDNA maps a soft hyphen to nothing
             "http://xn--ls8h.\xe2\x80\x8d/",  // a zero width joiner out of context
             "http://:80/",                    // no host
             "http://user@/",                  // credentials but no host
             "http://localhost:65536/",        // port past 16 bits
             "http://localhost:8o/",           // port not a number
             "file://loc%00alhost/",           // NUL in a file host
         }) {
        EXPECT_FALSE(parse_url(input)) << input;
    }
}

TEST(Url, HostsSerializeAsBrowsersShowThem) {
    const std::pair<const char*, const char*> rows[] = {
        {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},       // the longer run of zeros is compressed
        {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},     // the first of two equal runs
        {"[1:2:3:4:5:6:0:8]", "[1:2:3:4:5:6:0:8]"},  // a single zero is not compressed
        {"[::]", "[::]"},
        {"[ABCD::]", "[abcd::]"},
        {"[::1.2.3.4]", "[::102:304]"},
        {"0x7f.1", "127.0.0.1"},
        {"127.1.", "127.0.0.1"},
        {"0x", "0.0.0.0"},
        {"Example.COM", "example.com"},
        {"faß.example", "xn--fa-hia.example"},
        {"münchen.de", "xn--mnchen-3ya.de"},
    };
    for (const auto& [input, serialized] : rows) {
        auto host = parse_host(input);
        ASSERT_TRUE(host) << input;
        EXPECT_EQ(host->serialize(), serialized) << input;
    }
    EXPECT_EQ(parse_host("a b", /*opaque=*/true), std::nullopt);
    EXPECT_EQ(parse_host("ex%41mple\x7f", /*opaque=*/true)->serialize(), "ex%41mple%7F");
}

TEST(Url, RelativeReferencesAgainstABase) {
    const auto base = parse_url("http://example.org/foo/bar?q#f");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> rows[] = {
        {"baz", "http://example.org/foo/baz"},    {"../../../../x", "http://example.org/x"},
        {"./%2e/.%2E/x", "http://example.org/x"}, {"?n", "http://example.org/foo/bar?n"},
        {"#g", "http://example.org/foo/bar?q#g"}, {"", "http://example.org/foo/bar?q"},
        {"//other:81/p", "http://other:81/p"},    {"\\\\other\\p", "http://other/p"},
        {"http:x", "http://example.org/foo/x"},   {"https:x", "https://x/"},
        {"file:///C|/a/../../b", "file:///C:/b"}, {"mailto:a@b", "mailto:a@b"},
    };
    for (const auto& [input, href] : rows) {
        auto url = parse_url(input, &*base);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->href(), href) << input;
    }
    const auto opaque = parse_url("mailto:a@b");
    EXPECT_FALSE(parse_url("x", &*opaque));
    EXPECT_EQ(parse_url("#y", &*opaque)->href(), "mailto:a@b#y");
}

}  // namespace
}  // namespace vt::core
