// The home-device fences without a network: addresses, names, the request checks in their
// order, the answer head, and the UDP exchange's decoding and checks.

#include <gtest/gtest.h>

#include "core/json.h"
#include "home/detail/fence.h"

namespace vt::home {
namespace {

const std::string kNotHome = "Only a device on your home\u2019s network is reached this way.";

TEST(HomeFence, HomeNetworkAddressesAndDottedQuads) {
    const struct {
        const char* text;
        bool parses;
        bool home;
    } cases[] = {
        {"10.0.0.0", true, true},         {"9.255.255.255", true, false},
        {"10.255.255.255", true, true},   {"172.15.255.255", true, false},
        {"172.16.0.0", true, true},       {"172.31.255.255", true, true},
        {"172.32.0.0", true, false},      {"192.168.1.20", true, true},
        {"192.167.255.255", true, false}, {"192.169.0.0", true, false},
        {"169.254.0.1", true, true},      {"169.253.255.255", true, false},
        {"127.0.0.1", true, false},       {"8.8.8.8", true, false},
        {"239.255.255.250", true, false}, {"255.255.255.255", true, false},
        {"0.0.0.0", true, false},         {"192.168.1", false, false},
        {"192.168.1.256", false, false},  {"192.168.01.20", false, false},
        {"0xc0.168.1.20", false, false},  {"3232235796", false, false},
        {" 192.168.1.20", false, false},  {"192.168.1.20.", false, false},
        {"1.2.3.4.5", false, false},      {"", false, false},
        {"printer.local", false, false},  {"192.168.1.2000", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = parse_dotted_quad(c.text);
        ASSERT_EQ(address.has_value(), c.parses);
        if (!address) continue;
        EXPECT_EQ(dotted_quad(*address), c.text);
        EXPECT_EQ(is_home_ipv4(*address), c.home);
    }
}

TEST(HomeFence, RequestChecksInOrder) {
    const std::string big(kMaxRequestBody + 1, 'x');
    const std::string most(kMaxRequestBody, 'x');
    const struct {
        std::string url, method;
        std::optional<std::string> body;
        std::string fault;  // empty when it passes
        std::string sent;   // the URL curl is handed
        std::string name;   // the name still to resolve, if any
        std::uint16_t port = 80;
    } cases[] = {
        {"http://192.168.1.20/", "GET", {}, "", "http://192.168.1.20/"},
        {"http://192.168.1.20:80/a?b#c", "get", {}, "", "http://192.168.1.20/a?b#c"},
        {"HTTP://0xc0.0xa8.1.20:8080/", "GET", {}, "", "http://192.168.1.20:8080/", "", 8080},
        {"http://3232235796/", "GET", {}, "", "http://192.168.1.20/"},
        {"http://192.168.257/", "GET", {}, "", "http://192.168.1.1/"},
        {"http://10.1/", "DELETE", {}, "", "http://10.0.0.1/"},
        {"http:\\\\printer\\status", "Post", std::string("on"), "", "http://printer/status",
         "printer"},
        {"http://PRINTER.local:8123/", "put", most, "", "http://printer.local:8123/",
         "printer.local", 8123},
        {"http://lamp:16021/", "GET", {}, "", "http://lamp:16021/", "lamp", 16021},
        {"192.168.1.20", "GET", {}, "Not an address: 192.168.1.20"},
        {"http://192.168.1.20:99999/", "GET", {}, "Not an address: http://192.168.1.20:99999/"},
        {"http://[fe80::1/", "GET", {}, "Not an address: http://[fe80::1/"},
        {"https://192.168.1.20/",
         "GET",
         {},
         "Only a device on your Wi-Fi, over http, is reached this way."},
        {"ftp://user@8.8.8.8:21/",
         "GET",
         {},
         "Only a device on your Wi-Fi, over http, is reached this way."},
        {"http://user:password@192.168.1.20/",
         "GET",
         {},
         "An address with a name or password in it is not reached this way."},
        {"http://:pw@8.8.8.8:8443/",
         "GET",
         {},
         "An address with a name or password in it is not reached this way."},
        {"http://192.168.1.20:8443/", "GET", {}, "Port 8443 is not one a home device uses."},
        {"http://8.8.8.8:443/", "PATCH", {}, "Port 443 is not one a home device uses."},
        {"http://127.0.0.1/", "GET", {}, kNotHome},
        {"http://8.8.8.8/", "GET", {}, kNotHome},
        {"http://239.255.255.250/", "GET", {}, kNotHome},
        {"http://[fe80::1]/", "GET", {}, kNotHome},
        {"http://[::ffff:192.168.1.20]/", "GET", {}, kNotHome},
        {"http://printer.example.com/", "GET", {}, kNotHome},
        {"http://printer.local./", "GET", {}, kNotHome},
        {"http://printer./", "GET", {}, kNotHome},
        // Instance metadata and credentials of cloud and virtual-desktop hosts, however written;
        // their neighbours are home addresses like any other.
        {"http://169.254.169.254/latest/meta-data/iam/security-credentials/", "GET", {}, kNotHome},
        {"http://2852039166/", "GET", {}, kNotHome},
        {"http://0xa9.0xfe.0xa9.0xfe:8080/", "GET", {}, kNotHome},
        {"http://169.254.43518/", "GET", {}, kNotHome},
        {"http://169.254.170.2/v2/credentials/x", "GET", {}, kNotHome},
        {"http://169.254.169.123/", "PUT", {}, kNotHome},
        {"http://169.254.169.253/", "GET", {}, "", "http://169.254.169.253/"},
        {"http://169.254.170.1/", "GET", {}, "", "http://169.254.170.1/"},
        {"http://192.168.1.20/", "patch", {}, "PATCH is not sent to a home device."},
        {"http://192.168.1.20/", " get", {}, " GET is not sent to a home device."},
        {"http://192.168.1.20/", "gEt\u00e9", {}, "GET\u00e9 is not sent to a home device."},
        {"http://192.168.1.20/", "OPTIONS", big, "OPTIONS is not sent to a home device."},
        {"http://192.168.1.20/", "POST", big, "That is more than a home device takes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.method);
        auto checked = check_request({c.url, c.method, {}, c.body});
        if (!c.fault.empty()) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text, c.fault);
            continue;
        }
        ASSERT_TRUE(checked) << checked.error().text;
        const auto& r = checked->request;
        EXPECT_EQ(r.url, c.sent);
        EXPECT_EQ(checked->name.value_or(""), c.name);
        EXPECT_EQ(checked->port, c.port);
        EXPECT_EQ(r.body, c.body);
        EXPECT_TRUE(r.http_only);
        EXPECT_EQ(r.proxy, core::http::Proxy::None);
        EXPECT_EQ(r.max_redirects, 0);
        EXPECT_EQ(r.total_timeout, std::chrono::seconds(8));
        EXPECT_FALSE(r.pin);
    }
}

TEST(HomeFence, OnlyThreeHeadersAreForwardedUnchanged) {
    auto checked = check_request({"http://192.168.1.20/",
                                  "GET",
                                  {{"User-Agent", "x"},
                                   {"Cookie", "a=b"},
                                   {"ACCEPT", "text/plain"},
                                   {"Host", "evil.example"},
                                   {"authorization", "Basic eDp5"},
                                   {"Content-Type ", "bad"},
                                   {"Content-type", "a/b"}},
                                  {}});
    ASSERT_TRUE(checked);
    const std::vector<core::http::Header> expected = {
        {"ACCEPT", "text/plain"}, {"authorization", "Basic eDp5"}, {"Content-type", "a/b"}};
    EXPECT_EQ(checked->request.headers, expected);
    EXPECT_EQ(checked->request.method, "GET");
}

TEST(HomeFence, FirstHomeAddressOfTheResolverIsPinned) {
    const auto v4 = [](const char* t) { return Resolved{true, *parse_dotted_quad(t)}; };
    const Resolved v6{false, 0};
    const struct {
        std::vector<Resolved> found;
        std::string answer;
    } cases[] = {
        {{v4("192.168.77.2")}, "192.168.77.2"},
        {{v6, v4("8.8.4.4"), v4("10.0.0.7"), v4("192.168.1.9")}, "10.0.0.7"},
        {{v4("169.254.3.4")}, "169.254.3.4"},
        {{v4("169.254.169.254"), v4("169.254.170.2"), v4("192.168.1.9")}, "192.168.1.9"},
        {{v4("169.254.169.123")}, "printer is not on your home\u2019s network."},
        {{v4("8.8.4.4"), v4("127.0.0.1")}, "printer is not on your home\u2019s network."},
        {{v6}, "printer is not on your home\u2019s network."},
        {{}, "printer is not on your home\u2019s network."},
    };
    for (const auto& c : cases) {
        const auto picked = pick_address("printer", c.found);
        EXPECT_EQ(picked ? *picked : picked.error().text, c.answer);
    }
}

TEST(HomeFence, AnswerHeadChallengeAndPicture) {
    const std::string long_challenge = "Digest realm=\"" + std::string(1990, 'r') + "\"";
    const struct {
        std::vector<core::http::Header> headers;
        std::optional<std::string> challenge;
        bool picture;
    } cases[] = {
        {{{"Content-Type", "text/plain"}}, {}, false},
        {{{"content-type", "IMAGE/JPEG"}}, {}, true},
        {{{"Content-Type", "\timage/png; q=1"}}, {}, true},
        {{{"Content-Type", "image\u00e9/png"}}, {}, false},
        {{{"Content-Type", "application/image/png"}}, {}, false},
        {{{"Content-Type", "image/png"}, {"content-type", "text/html"}}, {}, true},
        {{{"WWW-Authenticate", "Basic realm=\"lamp\""}}, "Basic realm=\"lamp\"", false},
        {{{"www-authenticate", long_challenge}}, long_challenge.substr(0, 1024), false},
        {{{"WWW-Authenticate", "Basic realm=\"l\u00e4mp\""}}, {}, false},
        {{{"WWW-Authenticate", "Basic\x01"}}, {}, false},
    };
    for (const auto& c : cases) {
        core::http::ResponseHead head{401, {}, c.headers};
        const AnswerHead read = read_head(head);
        EXPECT_EQ(read.status, 401);
        EXPECT_EQ(read.challenge, c.challenge);
        EXPECT_EQ(read.picture, c.picture);
    }
}

std::string exchange_fault(const std::string& text) {
    const auto decoded = decode_exchange(json::parse(text).as_object());
    if (!decoded) return "decode: " + decoded.error().text;
    const auto plan = check_exchange(*decoded);
    return plan ? "" : plan.error().text;
}

TEST(HomeFence, ExchangeChecksInOrder) {
    std::string many = "{\"sends\":[";
    for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "[\"8.8.8.8\",53,\"!\"]";
    const std::string max = std::string(5460, 'A') + "AA==";   // 4096 bytes
    const std::string over = std::string(5460, 'A') + "AAA=";  // 4097 bytes
    const struct {
        std::string exchange;
        std::string fault;
    } cases[] = {
        {R"({})", ""},
        {R"({"sends":null,"listenMs":null,"bindPort":null})", ""},
        {R"({"sends":[{"host":"192.168.1.255","port":9,"b64":"//////8="}],"listenMs":5000,"bindPort":4002})",
         ""},
        {R"({"sends":[["255.255.255.255",9,""],["239.255.255.250",1900,"TS1TRUFSQ0g="]]})", ""},
        {R"({"sends":[["169.254.1.1",56700,")" + max + R"("],["172.16.0.1",38899,"e30="]]})", ""},
        {many + R"(],"listenMs":5001,"bindPort":4003})",
         "That is more than a home device is sent at once."},
        {R"({"sends":[["8.8.8.8",53,"!"]],"listenMs":5001,"bindPort":4003})",
         "A home device is listened to for 5 seconds at most."},
        {R"({"sends":[["8.8.8.8",53,"!"]],"bindPort":4003})",
         "Answers do not come back to port 4003."},
        {R"({"bindPort":1900})", "Answers do not come back to port 1900."},
        {R"({"sends":[["8.8.8.8",5353,"!"]]})", "Port 5353 is not one a home device uses."},
        {R"({"sends":[["192.168.1.2",53,"!"]]})", "Port 53 is not one a home device uses."},
        {R"({"sends":[["8.8.8.8",9,"!"]]})", kNotHome},
        {R"({"sends":[["127.0.0.1",9,"AA=="]]})", kNotHome},
        {R"({"sends":[["printer.local",9,"AA=="]]})", kNotHome},
        {R"({"sends":[["224.0.0.251",1900,"AA=="]]})", kNotHome},
        {R"({"sends":[["192.168.1.2",9,"AA=="],["8.8.8.8",4000,"!"]]})",
         "Port 4000 is not one a home device uses."},
        {R"({"sends":[["192.168.1.2",9,"not base64!"]]})", "Not a datagram."},
        {R"({"sends":[["192.168.1.2",9,"AAA"]]})", "Not a datagram."},
        {R"({"sends":[["192.168.1.2",9,")" + over + R"("]]})",
         "That is more than a home device takes."},
        {R"({"sends":{"host":"192.168.1.2"}})", "decode: invalid type: map, expected a sequence"},
        {R"({"sends":[{"host":"192.168.1.2","port":9}]})", "decode: missing field `b64`"},
        {R"({"sends":[["192.168.1.2",9]]})",
         "decode: invalid length 2, expected struct UdpSend with 3 elements"},
        {R"({"sends":[["192.168.1.2",9,"",1]]})",
         "decode: invalid length 4, expected fewer elements in array"},
        {R"({"sends":["192.168.1.2"]})",
         "decode: invalid type: string \"192.168.1.2\", expected struct UdpSend"},
        {R"({"sends":[["192.168.1.2",70000,""]]})",
         "decode: invalid value: integer `70000`, expected u16"},
        {R"({"listenMs":-1})", "decode: invalid value: integer `-1`, expected u64"},
        {R"({"bindPort":"4002"})", "decode: invalid type: string \"4002\", expected u16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exchange.substr(0, 120));
        EXPECT_EQ(exchange_fault(c.exchange), c.fault);
    }
}

TEST(HomeFence, ExchangePlanKeepsOrderAndBytes) {
    const auto decoded = decode_exchange(
        json::parse(
            R"({"sends":[["192.168.1.9",4003,"AQI="],{"b64":"","port":9,"host":"10.0.0.1"}],"listenMs":1500})")
            .as_object());
    ASSERT_TRUE(decoded);
    const auto plan = check_exchange(*decoded);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->datagrams.size(), 2u);
    EXPECT_EQ(dotted_quad(plan->datagrams[0].address), "192.168.1.9");
    EXPECT_EQ(plan->datagrams[0].port, 4003);
    EXPECT_EQ(plan->datagrams[0].bytes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(dotted_quad(plan->datagrams[1].address), "10.0.0.1");
    EXPECT_TRUE(plan->datagrams[1].bytes.empty());
    EXPECT_EQ(plan->listen_ms, 1500u);
    EXPECT_EQ(plan->bind_port, 0);
}

}  // namespace
}  // namespace vt::home
