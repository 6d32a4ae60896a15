#include "bridge/wire.h"

#include <map>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "bridge/page.h"

namespace vt::bridge {
namespace {

// The page's side of byte transit, kept in memory: what a page's stash holds.
class MemoryTransit final : public ByteTransit {
public:
    bool can_send = false;
    bool can_stash = true;
    std::map<std::string, Bytes> stashed;
    std::vector<Bytes> sent;

    std::optional<Bytes> take(const std::string& token) override {
        auto it = stashed.find(token);
        if (it == stashed.end()) return std::nullopt;
        Bytes out = std::move(it->second);
        stashed.erase(it);
        return out;
    }
    std::optional<std::string> stash(Bytes bytes) override {
        if (!can_stash) return std::nullopt;
        const std::string token = "s" + std::to_string(++count_);
        stashed.emplace(token, std::move(bytes));
        return token;
    }
    std::optional<std::string> send_bytes(const Bytes& bytes) override {
        if (!can_send) return std::nullopt;
        sent.push_back(bytes);
        return "p" + std::to_string(++count_);
    }

private:
    int count_ = 0;
};

// What a read call turned into, as one line: "name | json <payload>" or
// "name | raw <bytes> <headers as name=value;...>", or the failure text.
std::string describe(const core::Result<Invocation>& r) {
    if (!r) return "failed: " + r.error().text;
    std::string out = r->name + " | ";
    if (const auto* json_payload = std::get_if<json::value>(&r->payload))
        return out + "json " + json::serialize(*json_payload);
    const auto& raw = std::get<RawBody>(r->payload);
    out += "raw " + std::string(raw.bytes.begin(), raw.bytes.end()) + " ";
    for (const auto& [k, v] : raw.headers) out += k + "=" + v + ";";
    return out;
}

TEST(Wire, ReadsCallsAndRefusesWhatIsNotOne) {
    const std::string unreadable = "failed: This call could not be read.";
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string name_at_limit(kMaxCommandName, 'n');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"jfolder_read_text\n{\"path\":\"/a b\"}", "folder_read_text | json {\"path\":\"/a b\"}"},
        {"jdesktop_info\n{}", "desktop_info | json {}"},
        {"jx\n[1,\"two\"]", "x | json [1,\"two\"]"},  // the shape is the decoder's to judge
        {"jx\n {\"k\":\"line\\nbreak\"} ", "x | json {\"k\":\"line\\nbreak\"}"},
        {"j\n{}", " | json {}"},  // no name: the dispatcher answers it is not found
        {"j" + name_at_limit + "\n{}", name_at_limit + " | json {}"},
        {"j" + name_at_limit + "n\n{}", unreadable},
        {"", unreadable},
        {"jfolder_read_text", unreadable},  // no newline
        {"\n{}", unreadable},
        {"qx\n{}", unreadable},  // no such kind
        {"Jx\n{}", unreadable},
        {"jx\n", unreadable},
        {"jx\nnot json", unreadable},
        {"jx\n{} {}", unreadable},
        {"jx\n{\"a\":1", unreadable},
        {"jx\n" + deep, unreadable},
        {std::string("jx\n{\"a\":\"\0\"}", 12), unreadable},
        // Raw bodies: the token names an uploaded body; headers keep their string values.
        {"rfolder_write\n{\"t\":\"up1\",\"h\":{\"x-folder\":\"/m\",\"x-file-name\":\"a.txt\"}}",
         "folder_write | raw HELLO x-folder=/m;x-file-name=a.txt;"},
        {"rsave_file\n{\"t\":\"up1\",\"h\":{\"x-n\":5,\"x-o\":{},\"x-s\":\"kept\",\"x-z\":null}}",
         "save_file | raw HELLO x-s=kept;"},
        {"rsave_file\n{\"t\":\"up1\",\"h\":\"x-file-name: a\"}", "save_file | raw HELLO "},
        {"rsave_file\n{\"t\":\"up1\"}", "save_file | raw HELLO "},
        {"rsave_file\n{\"t\":\"nobody\"}", unreadable},
        {"rsave_file\n{\"t\":5}", unreadable},
        {"rsave_file\n{\"t\":null}", unreadable},
        {"rsave_file\n{\"h\":{}}", unreadable},
        {"rsave_file\n[\"up1\"]", unreadable},
        {"rsave_file\n\"up1\"", unreadable},
        {"rsave_file\nup1", unreadable},
    };
    for (const auto& c : cases) {
        MemoryTransit transit;
        transit.stashed["up1"] = {'H', 'E', 'L', 'L', 'O'};
        EXPECT_EQ(describe(read_invocation(c.text, transit)), c.expected) << c.text;
    }
}

TEST(Wire, AnUploadedBodyIsTakenOnce) {
    MemoryTransit transit;
    transit.stashed["up1"] = {'x'};
    const std::string call = "rfolder_write\n{\"t\":\"up1\"}";
    EXPECT_EQ(describe(read_invocation(call, transit)), "folder_write | raw x ");
    EXPECT_TRUE(transit.stashed.empty());
    EXPECT_EQ(describe(read_invocation(call, transit)), "failed: This call could not be read.");
}

TEST(Wire, EncodesAnswers) {
    enum Ways { none, stash_only, send_and_stash };
    const struct {
        core::Result<Answer> answer;
        Ways ways;
        std::string expected;  // the text, or "failed: " + the failure
        std::size_t sent, stashed;
    } cases[] = {
        {Answer(json::value{{"a", 1}, {"b", "é"}}), none, "j{\"a\":1,\"b\":\"é\"}", 0, 0},
        {Answer(json::value(nullptr)), none, "jnull", 0, 0},
        {Answer(json::value("text")), none, "j\"text\"", 0, 0},
        {Answer(Bytes{}), none, "e", 0, 0},
        {Answer(Bytes{1, 2, 3}), send_and_stash, "xp1", 1, 0},
        {Answer(Bytes{1, 2, 3}), stash_only, "bs1", 0, 1},
        {Answer(Bytes{1, 2, 3}), none, "failed: The page that asked for this has gone away.", 0, 0},
        {core::fail("That file is too large to open here (over 25 MB)."), send_and_stash,
         "failed: That file is too large to open here (over 25 MB).", 0, 0},
        {core::fail(""), none, "failed: ", 0, 0},
    };
    for (const auto& c : cases) {
        MemoryTransit transit;
        transit.can_send = c.ways == send_and_stash;
        transit.can_stash = c.ways != none;
        const auto text = encode_answer(c.answer, transit);
        EXPECT_EQ(text ? *text : "failed: " + text.error().text, c.expected);
        EXPECT_EQ(transit.sent.size(), c.sent) << c.expected;
        EXPECT_EQ(transit.stashed.size(), c.stashed) << c.expected;
        if (c.stashed) {
            EXPECT_EQ(transit.stashed.begin()->second, (Bytes{1, 2, 3}));
        }
    }
}

}  // namespace
}  // namespace vt::bridge
