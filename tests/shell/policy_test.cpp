// The shell's policies at the edge of the web views, as tables of addresses.

#include <gtest/gtest.h>

#include "shell/policy.h"

namespace vt::shell {
namespace {

using platform::Navigation;

// The text depends on the whole set of reasons, not on finding a known one in it. A set holding
// just "quickAdd" or just "agents" gets its own sentence. Both together fall back to the phone
// text, as do the unlisted "sharing" and the differently cased "QuickAdd".
TEST(Notice, TheBodyNamesTheOneReasonItKnowsAndThePhoneOtherwise) {
    const std::string quick =
        "Quick add still opens on your shortcut. Quit from the Vellumtide icon in the tray.";
    const std::string agents =
        "Your outside agents can still reach Vellumtide on this computer. Quit from the "
        "Vellumtide icon in the tray.";
    const std::string phone =
        "Your phone can keep using this computer. Quit from the Vellumtide icon in the tray.";
    const struct {
        std::set<std::string> reasons;
        std::string body;
    } cases[] = {
        {{"quickAdd"}, quick},
        {{"agents"}, agents},
        {{"engine"}, phone},
        {{"sharing"}, phone},
        {{"agents", "quickAdd"}, phone},
        {{"QuickAdd"}, phone},
    };
    for (const auto& c : cases) EXPECT_EQ(notice_body(c.reasons), c.body);
}

TEST(NavigationGuard, TheAppLoadsWebMailAndPhoneGoOutsideTheRestIsRefused) {
    const struct {
        std::string address;
        Navigation verdict;
    } cases[] = {
        {"vellumtide-app://localhost/index.html", Navigation::Load},
        {"vellumtide-app://localhost/settings/profile?x=1#y", Navigation::Load},
        {"VELLUMTIDE-APP://localhost/", Navigation::Load},
        {"about:blank", Navigation::Load},
        {"about:srcdoc", Navigation::Load},
        {"data:text/html,<p>hi", Navigation::Load},
        {"blob:vellumtide-app://localhost/5b1c", Navigation::Load},
        {"https://example.com/a", Navigation::Outside},
        {"http://localhost:8080/", Navigation::Outside},
        {"mailto:ada@example.com", Navigation::Outside},
        {"tel:+15550100", Navigation::Outside},
        {"file:///etc/passwd", Navigation::Refuse},
        {"vellumtide-file://localhost/home/ada/a.pdf", Navigation::Refuse},
        {"javascript:alert(1)", Navigation::Refuse},
        {"vellumtide://notes", Navigation::Refuse},
        {"about://host/blank", Navigation::Refuse},  // has a host
        {"not a url", Navigation::Refuse},
        {"", Navigation::Refuse},
    };
    // The context argument is left to its default here. The mailto and tel rows expect Outside, so
    // that default must not act like a frame of another site without a click, which the later
    // NavigationGuard test expects to be refused.
    for (const auto& c : cases) EXPECT_EQ(navigation_verdict(c.address), c.verdict) << c.address;
}

// Only what a page of the app started reaches the save dialog.
TEST(Downloads, OnlyThoseOfTheAppsOwnPagesAreLetThrough) {
    const struct {
        std::string_view address;
        bool ours;
    } cases[] = {
        {"vellumtide-app://localhost/report.pdf", true},
        {"blob:vellumtide-app://localhost/5b1c-77aa", true},
        {"https://pay.example/receipt.pdf", false},
        {"http://127.0.0.1:8000/attachment", false},
        {"blob:http://127.0.0.1:8000/5b1c-77aa", false},
        {"blob:null/5b1c", false},
        {"data:text/plain,hello", false},
        {"vellumtide-file://localhost/%2Fhome%2Fada%2Fa.pdf", false},
        {"blob:", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(download_belongs_to_app(c.address), c.ours) << c.address;
}

// A popup's page keeps the path and query but loses the fragment: "/notes/42?tab=x#top" gives
// "/notes/42?tab=x". A doubled leading slash shrinks to one, and a bare trailing "?" survives.
// Mail addresses get Allow here, not OpenOutside as web addresses do.
TEST(NewWindows, AppAddressesBecomePopupsAtTheirRouteWebAddressesGoToTheBrowser) {
    const struct {
        std::string address;
        NewWindow::Kind kind;
        std::string page;
    } cases[] = {
        {"vellumtide-app://localhost/settings/profile", NewWindow::Popup,
         "vellumtide-app://localhost/settings/profile"},
        {"vellumtide-app://localhost/notes/42?tab=x#top", NewWindow::Popup,
         "vellumtide-app://localhost/notes/42?tab=x"},
        {"vellumtide-app://localhost//twice", NewWindow::Popup, "vellumtide-app://localhost/twice"},
        {"vellumtide-app://localhost/", NewWindow::Popup, "vellumtide-app://localhost/"},
        {"vellumtide-app://localhost/a?", NewWindow::Popup, "vellumtide-app://localhost/a?"},
        {"https://example.com/pay", NewWindow::OpenOutside, ""},
        {"http://example.com/", NewWindow::OpenOutside, ""},
        {"mailto:ada@example.com", NewWindow::Allow, ""},
        {"about:blank", NewWindow::Allow, ""},
        {"", NewWindow::Allow, ""},
    };
    for (const auto& c : cases) {
        const NewWindow got = new_window_verdict(c.address);
        EXPECT_EQ(got.kind, c.kind) << c.address;
        // Checked for the other kinds as well, so a verdict that is not a popup must leave the
        // page empty.
        EXPECT_EQ(got.page, c.page) << c.address;
    }
}

TEST(DeepLinks, ALinkBecomesTheRouteWithItsQueryAndFragment) {
    const struct {
        std::string link;
        std::string url, path;
    } cases[] = {
        {"vellumtide://notes/42?tab=x", "vellumtide://notes/42?tab=x", "/notes/42?tab=x"},
        {"vellumtide://notes/42?tab=x#top", "vellumtide://notes/42?tab=x#top",
         "/notes/42?tab=x#top"},
        {"vellumtide:///notes", "vellumtide:///notes", "/notes"},
        {"vellumtide://notes", "vellumtide://notes", "/notes"},
        {"vellumtide://", "vellumtide://", "/"},
        {"VellumTide://Notes/A%20b", "vellumtide://Notes/A%20b", "/Notes/A%20b"},
        {"vellumtide:notes/7", "vellumtide:notes/7", "/notes/7"},
        {"vellumtide://x/#", "vellumtide://x/#", "/x/#"},
    };
    for (const auto& c : cases) {
        const auto got = read_deep_link(c.link);
        // Stops the test on an empty result, because the checks below dereference it.
        ASSERT_TRUE(got) << c.link;
        EXPECT_EQ(got->url, c.url) << c.link;
        EXPECT_EQ(got->path, c.path) << c.link;
        // The path is appended with no separator, so its leading slash is what keeps the target a
        // valid address. Unlike a popup's page, the target keeps the fragment.
        EXPECT_EQ(got->target, "vellumtide-app://localhost" + c.path) << c.link;
    }
    for (const char* other : {"https://notes/42", "--background", "", "vellumtide-app://x/"})
        EXPECT_FALSE(read_deep_link(other)) << other;
}

// A document that may hold a frame of another site opens the mail or phone program only when
// the user clicked or typed; web addresses and the app's own are judged as ever.
TEST(NavigationGuard, MailAndPhoneHandlersNeedTheUserWhereAFrameOfAnotherSiteMayAsk) {
    using platform::NavigationContext;
    using platform::Requester;
    // No gesture here on purpose: the app's own pages may open mail and phone programs without
    // one.
    const NavigationContext app{.requester = Requester::App, .user_gesture = false};
    const NavigationContext framed{.requester = Requester::MaybeOutside, .user_gesture = false};
    const NavigationContext clicked{.requester = Requester::MaybeOutside, .user_gesture = true};
    // A click lifts the refusal for mailto and tel alone. The vellumtide-file row stays refused
    // even when clicked, and the https row goes outside even without a click.
    const struct {
        std::string_view address;
        NavigationContext context;
        Navigation verdict;
    } cases[] = {
        {"mailto:ada@example.com", app, Navigation::Outside},
        {"mailto:ada@example.com", clicked, Navigation::Outside},
        {"mailto:ada@example.com", framed, Navigation::Refuse},
        {"tel:+15550100", app, Navigation::Outside},
        {"tel:+15550100", framed, Navigation::Refuse},
        {"TEL:+15550100", clicked, Navigation::Outside},
        {"https://example.com/a", framed, Navigation::Outside},
        {"vellumtide-app://localhost/index.html", framed, Navigation::Load},
        {"vellumtide-file://localhost/%2Fhome%2Fa.html", clicked, Navigation::Refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation_verdict(c.address, c.context), c.verdict)
            << c.address << " gesture " << c.context.user_gesture;
}

// The user's refusal holds for everyone; an allowance only for the app's own pages, whose
// frames of other sites get the question instead.
TEST(Grants, AnAllowanceIsNotLentToFramesOfOtherSites) {
    using platform::Permission;
    using platform::Requester;
    // The optional has three states: true and false are answers the user gave, nullopt means no
    // answer yet. Mixing up false and nullopt would turn a refusal into a new question.
    const struct {
        std::optional<bool> grant;
        Requester requester;
        Permission verdict;
    } cases[] = {
        {true, Requester::App, Permission::Allow},
        {true, Requester::MaybeOutside, Permission::Ask},
        {false, Requester::App, Permission::Deny},
        {false, Requester::MaybeOutside, Permission::Deny},
        {std::nullopt, Requester::App, Permission::Ask},
        {std::nullopt, Requester::MaybeOutside, Permission::Ask},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_verdict(c.grant, c.requester), c.verdict)
            << (c.grant ? (*c.grant ? "allowed" : "refused") : "unset") << " for "
            << (c.requester == Requester::App ? "the app" : "maybe a frame");
}

TEST(Grants, TheLastAnswerStandsUntilRemoved) {
    Access access;
    // A device without an entry reads as nullopt rather than false; passed to device_verdict, the
    // first leads to Ask and the second to Deny.
    EXPECT_EQ(device_grant(access, "microphone"), std::nullopt);
    access.grants["microphone"] = false;
    access.grants["camera"] = true;
    // An empty optional equals neither true nor false, so this passes only if the stored refusal
    // is really found.
    EXPECT_EQ(device_grant(access, "microphone"), false);
    EXPECT_EQ(device_grant(access, "camera"), true);
    // Answers for two other devices are stored by now, and they must not leak to a third.
    EXPECT_EQ(device_grant(access, "screen"), std::nullopt);
}

}  // namespace
}  // namespace vt::shell
