// Which offered versions count as newer than the running one.

#include <gtest/gtest.h>

#include "updates/updates.h"

namespace vt::updates {
namespace {

TEST(VersionOrder, Table) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"1.7.0", "1.6.0", true},
        {"1.6.1", "1.6.0", true},
        {"2.0.0", "1.6.0", true},
        {"1.10.0", "1.9.0", true},  // numbers, not text
        {"v1.7.0", "1.6.0", true},
        {"1.7", "1.6.0", true},
        {"1.6.0.1", "1.6.0", true},
        {"1.6.0", "1.6.0", false},
        {"1.6", "1.6.0", false},
        {"1.5.9", "1.6.0", false},
        {"0.9.0", "1.6.0", false},
        {"1.7.0-beta.1", "1.6.0", true},
        {"1.6.0-beta.1", "1.6.0", false},  // a pre-release sorts before its release
        {"1.7.0", "1.7.0-beta.2", true},
        {"1.7.0-beta.10", "1.7.0-beta.9", true},
        {"1.7.0-beta.2", "1.7.0-beta", true},
        {"1.7.0-beta", "1.7.0-alpha", true},
        {"1.7.0-rc.1", "1.7.0-1", true},    // words after numbers
        {"1.6.0+build.7", "1.6.0", false},  // build metadata is no newer
        {"1.7.0+build.7", "1.6.0", true},
        {"", "1.6.0", false},
        {"latest", "1.6.0", false},
        {"1..7", "1.6.0", false},
        {"1.7.0-", "1.6.0", false},
        {"1.7.x", "1.6.0", false},
        {"99999999999999999999.0", "1.6.0", false},  // beyond 64 bits: unreadable
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

}  // namespace
}  // namespace vt::updates
