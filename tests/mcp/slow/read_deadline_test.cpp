// The agent endpoint's real 30-second read deadline, once, at full length.

#include <gtest/gtest.h>

#include <chrono>

#include "../endpoint_fixture.h"

namespace vt::mcp::testing {
namespace {

using namespace std::chrono_literals;

TEST(McpBridgeAtFullLength, ReadDeadline) {
    Endpoint endpoint;
    const auto port = endpoint.start_listening();
    Client client(port);
    client.send("POST /mcp HTTP/1.1\r\n");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client.response(90s),
              http("400 Bad Request", error_body("The request did not arrive in time.")));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 29s);
    EXPECT_LT(took, 60s);  // not some longer limit
}

}  // namespace
}  // namespace vt::mcp::testing
