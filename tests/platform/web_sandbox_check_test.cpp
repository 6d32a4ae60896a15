/*
 * Runs a table of machine descriptions through sandbox_refusal and compares the refusal text, or
 * nullopt where the sandbox can start. The facts are handed in as a struct, so the outcome does
 * not depend on the machine running the test. Each row is the accepted ordinary user with a few
 * facts changed.
 */
#include "platform/linux/web_sandbox_check.h"

#include <gtest/gtest.h>

namespace vt::platform::linux_impl {
namespace {

// The decision WebKit's own start of a web process would bear out: the programs at the paths
// it runs, and user namespaces only where bubblewrap needs them.
TEST(WebSandboxCheck, RefusesOnlyWhatWebKitCouldNotRun) {
    // The accepted baseline. An unset unprivileged_userns_clone does not refuse, just like the
    // value 1 further down; only 0 does.
    const SandboxFacts user{.bwrap = true,
                            .bwrap_setuid = false,
                            .dbus_proxy = true,
                            .root = false,
                            .max_user_namespaces = 15000,
                            .unprivileged_userns_clone = std::nullopt};
    // Changes a copy, so no row affects the baseline or another row.
    const auto with = [&](auto change) {
        SandboxFacts f = user;
        change(f);
        return f;
    };
    const struct {
        const char* name;
        SandboxFacts facts;
        std::optional<std::string> refusal;
    } cases[] = {
        {"an ordinary user", user, std::nullopt},
        {"no bubblewrap where WebKit runs it", with([](auto& f) { f.bwrap = false; }),
         "bubblewrap (bwrap) is not installed"},
        {"no D-Bus proxy", with([](auto& f) { f.dbus_proxy = false; }),
         "xdg-dbus-proxy is not installed"},
        {"user namespaces off", with([](auto& f) { f.max_user_namespaces = 0; }),
         "this system allows no user namespaces"},
        {"Debian's switch off", with([](auto& f) { f.unprivileged_userns_clone = 0; }),
         "this system allows no user namespaces to unprivileged users"},
        {"Debian's switch on", with([](auto& f) { f.unprivileged_userns_clone = 1; }),
         std::nullopt},
        // A set-user-ID bubblewrap, or root, makes the namespaces without a user namespace.
        {"set-user-ID bubblewrap, user namespaces off", with([](auto& f) {
             // Both namespace settings are at values that refuse an ordinary user, so nullopt
             // shows that set-user-ID overrides both.
             f.bwrap_setuid = true;
             f.max_user_namespaces = 0;
             f.unprivileged_userns_clone = 0;
         }),
         std::nullopt},
        {"root, user namespaces off", with([](auto& f) {
             f.root = true;
             f.max_user_namespaces = 0;
         }),
         std::nullopt},
        {"set-user-ID but no D-Bus proxy", with([](auto& f) {
             // Set-user-ID lifts only the namespace conditions; the proxy is still required.
             f.bwrap_setuid = true;
             f.dbus_proxy = false;
         }),
         "xdg-dbus-proxy is not installed"},
    };
    for (const auto& c : cases) EXPECT_EQ(sandbox_refusal(c.facts), c.refusal) << c.name;
}

}  // namespace
}  // namespace vt::platform::linux_impl
