// What lan_start hands to the mDNS responder, and that the link works whether or not the
// responder publishes it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/host.h"
#include "test_page.h"
#include "wait.h"

namespace vt::lan {
namespace {

using test_support::TestPage;

struct Link {
    app::Host host{app::Settings{.dirs = core::app_dirs_under("/nonexistent"),
                                 .lan = {.bind_address = "127.0.0.1"},
                                 .worker_threads = 2,
                                 .blocking_threads = 1}};
    std::mutex lock;  // guards adverts
    std::condition_variable changed;
    std::vector<platform::ServiceAdvert> adverts;

    Link() {
        // Runs each UI task inline on the thread that posts it, so the tests need no UI loop.
        core::set_ui_poster([](core::UiTask task) { task(); });
        host.lan().advertise = [this](
                                   const platform::ServiceAdvert& advert,
                                   auto) -> core::Result<std::unique_ptr<platform::Advertisement>> {
            {
                // The lock covers only the append and is released before the notify, so a woken
                // waiter can take it at once.
                std::lock_guard guard(lock);
                adverts.push_back(advert);
            }
            changed.notify_all();
            return core::fail("The responder is not running.");
        };
    }

    std::string call(std::string name, const std::string& args) {
        auto page = std::make_shared<TestPage>();
        std::promise<std::string> answer;
        auto future = answer.get_future();
        host.dispatcher().dispatch(
            page, bridge::Invocation{std::move(name), json::parse(args)},
            [&answer](core::Result<bridge::Answer> r) {
                // A success becomes its JSON text, so a port reads as bare digits and an empty
                // result as "null". The "ERR " prefix lets a test tell a refusal from a value.
                answer.set_value(r ? json::serialize(std::get<json::value>(*r))
                                   : "ERR " + r.error().text);
            });
        return test_support::get_within(future, "the answer").value_or("NO ANSWER");
    }

    // The responder is asked on a thread of its own once lan_start has answered: waits until it
    // has been asked `count` times in all.
    bool wait_for_adverts(std::size_t count) {
        std::unique_lock guard(lock);
        // The predicate is checked before sleeping, so an advert recorded before this call still
        // counts and no wakeup is missed.
        const bool came = changed.wait_for(guard, test_support::kPatience,
                                           [&] { return adverts.size() >= count; });
        if (!came) ADD_FAILURE() << "the responder was asked " << adverts.size() << " times";
        return came;
    }

    bool advertised() {
        std::lock_guard guard(host.state().lan.advert_lock);
        return host.state().lan.advert != nullptr;
    }
};

TEST(LanAdvert, TheServiceCarriesTheShortIdInItsNamesAndTheWholeIdInItsText) {
    struct Case {
        const char* id;
        const char* instance;
        const char* host;
    };
    // The names take the first eight characters of the id: "0a1b2c3d4e5f" gives "0a1b2c3d", and an
    // id of just eight is used whole.
    const Case cases[] = {
        {"0a1b2c3d4e5f", "Vellumtide 0a1b2c3d", "vellumtide-0a1b2c3d"},
        {"0a1b2c3d", "Vellumtide 0a1b2c3d", "vellumtide-0a1b2c3d"},
        {"ffffffff0000000000000000000000000000000000000000000000000000000a", "Vellumtide ffffffff",
         "vellumtide-ffffffff"},
    };
    Link link;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string port = link.call("lan_start", std::string(R"({"id":")") + c.id + "\"}");
        // The row's index plus one is the total expected so far, so the third row waits for 3. The
        // loop variable must stay a reference, or the pointer subtraction would be meaningless.
        ASSERT_TRUE(link.wait_for_adverts(std::size_t(&c - cases) + 1));
        // Held to the end of the iteration because `advert` below refers into the vector, which an
        // append could reallocate.
        std::lock_guard guard(link.lock);
        ASSERT_FALSE(link.adverts.empty());
        const auto& advert = link.adverts.back();
        EXPECT_EQ(advert.instance, c.instance);
        EXPECT_EQ(advert.type, "_vellumtide._tcp");
        EXPECT_EQ(advert.host, c.host);
        EXPECT_EQ(std::to_string(advert.port), port);
        ASSERT_EQ(advert.txt.size(), 1u);
        EXPECT_EQ(advert.txt[0].first, "id");
        EXPECT_EQ(advert.txt[0].second, c.id);
    }
    // A refused identifier reaches no responder.
    EXPECT_EQ(link.call("lan_start", R"({"id":"0A1B2C3D"})"),
              "ERR Not an id this computer advertises.");
    std::lock_guard guard(link.lock);
    EXPECT_EQ(link.adverts.size(), std::size(cases));
}

// The responder's failure stays out of the web app's sight: the port is answered and phones
// that know it connect.
TEST(LanAdvert, TheLinkListensWhenTheResponderFails) {
    Link link;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string port = link.call("lan_start", R"({"id":"0a1b2c3d"})");
        // rfind from position 0 matches only a leading "ERR". Stopping here keeps an error text
        // away from stoul below, which would throw on it.
        ASSERT_NE(port.rfind("ERR", 0), 0u) << port;
        ASSERT_TRUE(link.wait_for_adverts(std::size_t(round) + 1));
        EXPECT_FALSE(link.advertised());
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket phone(io);
        boost::system::error_code ec;
        phone.connect({boost::asio::ip::make_address("127.0.0.1"),
                       static_cast<std::uint16_t>(std::stoul(port))},
                      ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    EXPECT_EQ(link.call("lan_stop", "{}"), "null");
    std::lock_guard guard(link.lock);
    // One advert per start: lan_stop added none.
    EXPECT_EQ(link.adverts.size(), 2u);
}

}  // namespace
}  // namespace vt::lan
