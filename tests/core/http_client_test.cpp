// The HTTP client against nginx on loopback (tests/engine/peers/https_peer.py), trusting the
// test's own certificate authority through Request::ca_file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/http_client.h"
#include "core/json.h"
#include "scratch.h"
#include "wait.h"

namespace vt::core::http {
namespace {

namespace fs = std::filesystem;

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = test_support::fresh_scratch("vt-http");
        const fs::path info = folder_ / "info.json";
        const std::string command = "python3 " VT_ENGINE_PEERS_DIR "/https_peer.py " +
                                    (folder_ / "peer").string() + " " + info.string();
        peer_ = popen(command.c_str(), "w");  // the peer serves until its input closes
        if (!test_support::wait_until([&] { return fs::exists(info); }, "the HTTPS peer to start"))
            return;
        std::ifstream in(info);
        std::stringstream text;
        text << in.rdbuf();
        boost::system::error_code ec;
        const json::value parsed = json::parse(text.str(), ec);
        if (ec || !parsed.is_object()) {
            peer_failure_ = "the HTTPS peer wrote " + text.str();
        } else if (const auto* error = parsed.as_object().if_contains("error")) {
            peer_failure_ = "the HTTPS peer did not start: " + std::string(error->as_string());
        } else {
            origin_ = std::string(parsed.at("origin").as_string());
            ca_ = std::string(parsed.at("ca").as_string());
            std::ofstream(folder_ / "peer" / "www" / "file.bin") << std::string(5000, 'v');
        }
    }
    void SetUp() override {
        if (origin_.empty()) FAIL() << peer_failure_;
    }
    static void TearDownTestSuite() {
        if (peer_) pclose(peer_);
        fs::remove_all(folder_);
    }

    Request request(const std::string& path) {
        Request r;
        r.url = origin_ + path;
        r.ca_file = ca_;
        r.max_redirects = 10;
        r.headers.emplace_back("Authorization", "Bearer secret");
        return r;
    }

    static inline fs::path folder_;
    static inline std::FILE* peer_ = nullptr;
    static inline std::string origin_;
    static inline std::string ca_;
    static inline std::string peer_failure_ = "the HTTPS peer never wrote where it listens";
};

TEST_F(HttpClientTest, AnswersStatusLengthAndBody) {
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/file.bin", 200, std::string(5000, 'v')},
        {"/echo/", 200, "[Bearer secret]"},
        // Authorization is not carried to another host after a redirect...
        {"/redirect-away/", 200, "[]"},
        // ...but is to the same host.
        {"/redirect-same/", 200, "[Bearer secret]"},
        {"/status/418/x", 418, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = fetch(request(c.path));
        const auto* response = std::get_if<SmallResponse>(&answer);
        ASSERT_NE(response, nullptr) << std::get<SmallFailure>(answer).description;
        EXPECT_EQ(response->head.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response->body, c.body);
            EXPECT_EQ(response->head.content_length, c.body.size());
        }
    }
}

TEST_F(HttpClientTest, FailuresCarryCurlsDescription) {
    Request closed = request("");
    closed.url = "https://127.0.0.1:1/";
    auto answer = fetch(closed);
    ASSERT_TRUE(std::holds_alternative<SmallFailure>(answer));
    // curl counts the milliseconds it spent, which depends on the machine's load.
    const std::string refused = std::get<SmallFailure>(answer).description;
    EXPECT_TRUE(std::regex_match(
        refused,
        std::regex(
            R"(Failed to connect to 127\.0\.0\.1 port 1 after \d+ ms: Couldn't connect to server)")))
        << refused;

    Request untrusted = request("/file.bin");
    untrusted.ca_file.clear();
    answer = fetch(untrusted);
    ASSERT_TRUE(std::holds_alternative<SmallFailure>(answer));
    EXPECT_TRUE(std::get<SmallFailure>(answer).description.starts_with("SSL certificate problem"));

    // A body larger than the cap is refused rather than held.
    answer = fetch(request("/file.bin"), 100);
    ASSERT_TRUE(std::holds_alternative<SmallFailure>(answer));
}

TEST_F(HttpClientTest, CancelFiredBeforeTheStartWins) {
    auto [trigger, watch] = make_cancel_signal();
    trigger.fire();
    Handlers handlers;
    bool head_seen = false;
    handlers.on_head = [&](const ResponseHead&) {
        head_seen = true;
        return Step::Continue;
    };
    const Request r = request("/file.bin");
    const Outcome outcome = perform(r, watch, handlers);
    EXPECT_EQ(outcome.end, End::Cancelled);
    EXPECT_FALSE(head_seen);
}

TEST(HttpReasonPhrase, StandardPhrasesOrUnknown) {
    const std::pair<int, std::string> cases[] = {
        {404, "Not Found"},         {416, "Range Not Satisfiable"}, {500, "Internal Server Error"},
        {429, "Too Many Requests"}, {600, "<unknown status code>"}, {-1, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

// Only codes of the IANA registry have a standard phrase; Beast's table also names 444, 499 and
// 599, which some servers use but nobody registered.
TEST(HttpReasonPhrase, OnlyRegisteredCodesHaveAPhrase) {
    const std::pair<int, std::string> cases[] = {
        {200, "OK"},
        {206, "Partial Content"},
        {308, "Permanent Redirect"},
        {426, "Upgrade Required"},
        {451, "Unavailable For Legal Reasons"},
        {511, "Network Authentication Required"},
        {306, "<unknown status code>"},
        {418, "<unknown status code>"},
        {444, "<unknown status code>"},
        {499, "<unknown status code>"},
        {509, "<unknown status code>"},
        {599, "<unknown status code>"},
        {0, "<unknown status code>"},
        {99, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

// A header that holds a control character never leaves: it could end the header early and
// add lines of the caller's choosing. Refused before any connection is made.
TEST(HttpRequestHeaders, ControlCharactersAreRefusedBeforeSending) {
    const Header refused[] = {
        {"Authorization", "Bearer a\r\nX-Injected: 1"},
        {"Authorization", "Bearer a\n"},
        {"Authorization", std::string("Bearer a\0b", 10)},
        {"Authorization", "Bearer a\x7f"},
        {"X-Bad\r\nName", "v"},
    };
    for (const auto& header : refused) {
        Request r;
        r.url = "http://127.0.0.1:1/";
        r.headers.push_back(header);
        Handlers handlers;
        const Outcome outcome = perform(r, CancelWatch{}, handlers);
        EXPECT_EQ(outcome.end, End::FailedNoHead) << header.second;
        EXPECT_EQ(outcome.description, "a request header holds a control character")
            << header.second;
    }
}

}  // namespace
}  // namespace vt::core::http

namespace vt::core::http {
namespace {

// A pinned name goes to the pinned addresses and nowhere else, whatever the name would resolve
// to; the certificate is still checked against the name.
TEST_F(HttpClientTest, APinnedNameGoesOnlyToItsAddresses) {
    const std::string port = origin_.substr(origin_.rfind(':') + 1);
    Request pinned = request("/file.bin");
    pinned.url = "https://localhost:" + port + "/file.bin";
    pinned.pin = PinnedHost{"localhost", std::uint16_t(std::stoi(port)), {"::1", "127.0.0.1"}};
    auto answer = fetch(pinned);
    ASSERT_TRUE(std::holds_alternative<SmallResponse>(answer))
        << std::get<SmallFailure>(answer).description;
    EXPECT_EQ(std::get<SmallResponse>(answer).body.size(), 5000u);

    // Nothing listens at 127.0.0.2 (nginx holds 127.0.0.1 only): the pin is obeyed.
    pinned.pin->addresses = {"127.0.0.2"};
    Handlers none;
    const Outcome outcome = perform(pinned, CancelWatch{}, none);
    EXPECT_EQ(outcome.end, End::FailedNoHead);
    EXPECT_TRUE(outcome.no_connection) << outcome.description;
}

}  // namespace
}  // namespace vt::core::http
