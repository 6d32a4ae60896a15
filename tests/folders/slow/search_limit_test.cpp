// folder_search over 40,001 real files: the examined-entry limit holds across granted folders
// through the whole command, at its real size.

#include <fstream>

#include "../fixture.h"

namespace vt::folders {
namespace {

using testing::write_file;

class SearchAtFullSize : public testing::FoldersTest {};

// The walk examines at most 40,000 entries per call, across every granted folder.
TEST_F(SearchAtFullSize, StopsAfterFortyThousandExaminedEntries) {
    const auto big = root() / "Big";
    std::filesystem::create_directories(big);
    for (int i = 0; i < 39'999; ++i) std::ofstream(big / std::to_string(i));
    write_file(root() / "Small" / "needle.txt");
    grant(big);
    grant(root() / "Small");
    const json::value found = ok("folder_search", {{"query", "needle"}});
    ASSERT_EQ(found.as_array().size(), 1u);
    EXPECT_EQ(found.as_array()[0].at("name"), "needle.txt");
    std::ofstream(big / "one-more");
    EXPECT_EQ(run("folder_search", {{"query", "needle"}}), "[]");
}

}  // namespace
}  // namespace vt::folders
