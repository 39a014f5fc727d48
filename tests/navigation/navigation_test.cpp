// The main window's navigation and new-window handlers, fired through the in-memory backend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/navigation.h"
#include "main_window_fixture.h"

namespace halvix::shell::testing {
namespace {

using platform::NavigationDecision;
using Strings = std::vector<std::string>;

// One navigation row; to_browser means the backend should record the address as handed to the
// system browser.
struct NavigationCase {
  std::string address;
  NavigationDecision decision;
  bool to_browser;
};

class MainNavigationWithApp : public MainWindowTest, public ::testing::WithParamInterface<NavigationCase> {};

// The browser record holds the normalised href, so the expectation parses the address too instead
// of comparing raw text.
TEST_P(MainNavigationWithApp, LoadsInPlaceOrHandsOn) {
  open_main_with_app();
  const NavigationCase& c = GetParam();
  EXPECT_EQ(main->fire_navigation(c.address), c.decision);
  EXPECT_EQ(backend->opened_in_browser, c.to_browser ? Strings{parse(c.address).href()} : Strings{});
  // A navigation never creates a window, whatever its decision.
  EXPECT_TRUE(popups().empty());
}

// With an app address, https pages and the about, blob and data pages load in place; mailto is
// cancelled and handed to the browser; http, the local schemes, file and tel are cancelled with no
// other effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainNavigationWithApp,
    ::testing::Values(NavigationCase{"https://app.halvix.cloud/projects/1", NavigationDecision::Allow, false},
                      // Any https page, app host or not, loads in place (frames included).
                      NavigationCase{"https://example.com/embed", NavigationDecision::Allow, false},
                      NavigationCase{"https://www.google.com/", NavigationDecision::Allow, false},
                      NavigationCase{"about:blank", NavigationDecision::Allow, false},
                      NavigationCase{"about:srcdoc", NavigationDecision::Allow, false},
                      NavigationCase{"blob:https://app.halvix.cloud/0b1c", NavigationDecision::Allow, false},
                      NavigationCase{"data:text/plain,hi", NavigationDecision::Allow, false},
                      NavigationCase{"mailto:support@halvix.cloud?subject=Hi", NavigationDecision::Cancel, true},
                      NavigationCase{"http://app.halvix.cloud/", NavigationDecision::Cancel, false},
                      NavigationCase{"http://example.com/frame", NavigationDecision::Cancel, false},
                      NavigationCase{"halvix://localhost/index.html", NavigationDecision::Cancel, false},
                      NavigationCase{"asset://localhost/a.png", NavigationDecision::Cancel, false},
                      NavigationCase{"file:///etc/hosts", NavigationDecision::Cancel, false},
                      NavigationCase{"tel:+15551234", NavigationDecision::Cancel, false}));

// The same handler, wired without an app address, as happens when the main window starts on a
// local development address.
class MainNavigationWithoutApp : public MainWindowTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(MainNavigationWithoutApp, KeepsLocalPagesAndHandsOnTheWeb) {
  open_main("http://localhost:1420/", std::nullopt);
  const NavigationCase& c = GetParam();
  EXPECT_EQ(main->fire_navigation(c.address), c.decision);
  EXPECT_EQ(backend->opened_in_browser, c.to_browser ? Strings{parse(c.address).href()} : Strings{});
}

// Without an app address every https address leaves the window for the system browser, and only
// local, about and similar pages stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainNavigationWithoutApp,
    ::testing::Values(NavigationCase{"https://app.halvix.cloud/", NavigationDecision::Cancel, true},
                      NavigationCase{"https://accounts.google.com/", NavigationDecision::Cancel, true},
                      NavigationCase{"mailto:x@y.z", NavigationDecision::Cancel, true},
                      NavigationCase{"halvix://localhost/index.html", NavigationDecision::Allow, false},
                      NavigationCase{"asset://localhost/a.png", NavigationDecision::Allow, false},
                      NavigationCase{"about:blank", NavigationDecision::Allow, false},
                      NavigationCase{"http://localhost:1420/", NavigationDecision::Cancel, false}));

// Without an app address the fixture skips the new-window hook, the link script, the user agent
// and the permission hook, so only navigation is hooked.
TEST_F(MainWindowTest, WithoutAppAddressOnlyTheNavigationHandlerIsSet) {
  open_main("http://localhost:1420/", std::nullopt);
  const auto& spec = main->spec();
  EXPECT_TRUE(spec.hooks.navigation);
  EXPECT_FALSE(spec.hooks.new_window);
  EXPECT_FALSE(spec.hooks.permission);
  EXPECT_FALSE(spec.user_agent.has_value());
}

// A failing browser hand-off does not turn the answer into Allow. The backend still records each
// attempt, so both addresses appear in order even though both failed.
TEST_F(MainWindowTest, FailedBrowserHandOffStillCancels) {
  open_main_with_app();
  backend->fail_browser = true;
  EXPECT_EQ(main->fire_navigation("mailto:x@y.z"), NavigationDecision::Cancel);
  EXPECT_EQ(main->fire_new_window("https://example.com/").denied(), true);
  EXPECT_EQ(backend->opened_in_browser, (Strings{"mailto:x@y.z", "https://example.com/"}));
}

// What a new-window request of the main window leads to.
enum class Outcome { Popup, MainLoads, Browser, Nothing };

// One new-window row, expecting exactly one of the four outcomes.
struct NewWindowCase {
  std::string address;
  Outcome outcome;
};

// Each case opens a fresh main window with the app address, so popup counts and records start
// empty.
class NewWindowFromMain : public MainWindowTest, public ::testing::WithParamInterface<NewWindowCase> {};

// Checks all four effects in every case, so an address that opens a popup must also leave no
// navigation and no browser record, and so on for each outcome.
TEST_P(NewWindowFromMain, OpensOneKindOfThing) {
  open_main_with_app();
  const NewWindowCase& c = GetParam();
  const std::string href = parse(c.address).href();
  const auto answer = main->fire_new_window(c.address);

  // Only a popup answers with a window; every other outcome is a denial, even when the main window
  // loads the address or the browser takes it.
  EXPECT_EQ(answer.denied(), c.outcome != Outcome::Popup);
  EXPECT_EQ(popups().size(), c.outcome == Outcome::Popup ? 1u : 0u);
  EXPECT_EQ(main->navigations(), c.outcome == Outcome::MainLoads ? Strings{href} : Strings{});
  EXPECT_EQ(backend->opened_in_browser, c.outcome == Outcome::Browser ? Strings{href} : Strings{});
  if (c.outcome == Outcome::Popup) {
    ASSERT_FALSE(answer.denied());
    // The returned window must be the one popup the backend holds, and its label carries the
    // sign-in prefix.
    EXPECT_EQ(answer.window->label(), popups().front()->label());
    EXPECT_TRUE(answer.window->label().starts_with("signin-"));
  }
}

// Popups are only for the exact text about:blank and for https sign-in rows; other in-app https
// addresses load in the main window; outside https and mailto go to the browser; everything else
// is only denied.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewWindowFromMain,
    ::testing::Values(
        NewWindowCase{"about:blank", Outcome::Popup},
        NewWindowCase{"https://accounts.google.com/o/oauth2/v2/auth?client_id=1", Outcome::Popup},
        NewWindowCase{"https://ACCOUNTS.YOUTUBE.COM/", Outcome::Popup},
        NewWindowCase{"https://appleid.apple.com/auth/authorize", Outcome::Popup},
        // Only the whole text "about:blank" is a popup.
        NewWindowCase{"about:blank#frag", Outcome::Nothing},
        NewWindowCase{"about:blank?q", Outcome::Nothing},
        NewWindowCase{"about:srcdoc", Outcome::Nothing},
        NewWindowCase{"http://accounts.google.com/", Outcome::Nothing},
        // In-app https pages replace the main window's page.
        NewWindowCase{"https://app.halvix.cloud/billing?plan=pro#top", Outcome::MainLoads},
        NewWindowCase{"https://app.halvix.cloud:8443/x", Outcome::MainLoads},
        NewWindowCase{"https://halvix.cloud/pricing", Outcome::MainLoads},
        NewWindowCase{"https://www.halvix.cloud/", Outcome::MainLoads},
        NewWindowCase{"https://whop.com/halvix", Outcome::MainLoads},
        NewWindowCase{"https://team.whop.com/", Outcome::MainLoads},
        NewWindowCase{"https://checkout.stripe.com/c/pay/cs_1", Outcome::MainLoads},
        NewWindowCase{"https://abc.supabase.co/auth/v1/callback", Outcome::MainLoads},
        // Outside addresses go to the system browser.
        NewWindowCase{"https://www.google.com/search?q=halvix", Outcome::Browser},
        NewWindowCase{"https://ssl.gstatic.com/", Outcome::Browser},
        NewWindowCase{"https://example.com/", Outcome::Browser},
        NewWindowCase{"mailto:support@halvix.cloud", Outcome::Browser},
        // Everything else is denied with no other effect.
        NewWindowCase{"http://app.halvix.cloud/", Outcome::Nothing},
        NewWindowCase{"data:text/html,hi", Outcome::Nothing},
        NewWindowCase{"blob:https://app.halvix.cloud/0b1c", Outcome::Nothing},
        NewWindowCase{"tel:+15551234", Outcome::Nothing},
        NewWindowCase{"halvix://localhost/index.html", Outcome::Nothing}));

// Calls the handler directly after window "main" is gone, so there is no window to load the in-app
// address into; the request is denied and nothing else happens.
TEST_F(MainWindowTest, InAppRequestAfterMainClosedIsOnlyDenied) {
  open_main_with_app();
  main->user_close();
  ASSERT_EQ(platform::find_window_by_label(handle, "main"), nullptr);
  const auto answer = on_new_window(handle, app_url, parse("https://app.halvix.cloud/x"), {});
  EXPECT_TRUE(answer.denied());
  EXPECT_TRUE(main->navigations().empty());
  EXPECT_TRUE(backend->opened_in_browser.empty());
  EXPECT_TRUE(popups().empty());
}

}  // namespace
}  // namespace halvix::shell::testing
