// Sign-in popups on the in-memory backend: how they are built, policed and finished.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/media_permission.h"
#include "lib/sign_in_popup.h"
#include "main_window_fixture.h"

namespace halvix::shell::testing {
namespace {

using platform::NavigationDecision;
using platform::PermissionAnswer;
using Strings = std::vector<std::string>;

// An otherwise empty opener, used only to check that the popup gets the very same opener object
// that was requested.
struct TestOpener : platform::Opener {};

// Every test here starts from a main window with the app address, built in SetUp.
class SignInPopupTest : public MainWindowTest {
 protected:
  void SetUp() override { open_main_with_app(); }

  // Opens a popup from the main window and returns it.
  platform::MemoryWindow* open_popup(const std::string& address = "https://accounts.google.com/signin") {
    // Goes through the main window's new-window handler, so each popup is built the way a page
    // would request it.
    const auto answer = main->fire_new_window(address);
    EXPECT_FALSE(answer.denied());
    // Returns nullptr on denial so that callers can stop the test with ASSERT_NE instead of using
    // a missing window.
    return answer.denied() ? nullptr : backend->window(answer.window->label());
  }
};

// The counter is global and other tests move it, so the test reads it first. With a start value of
// n, the first popup is signin-n, the failed build spends n+1, the next popup gets n+2, and the
// counter ends at n+3.
TEST_F(SignInPopupTest, LabelsCountUpAndAFailedBuildSpendsItsNumber) {
  const std::uint64_t n = POPUP_COUNTER.load();
  auto* first = open_popup("about:blank");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->label(), "signin-" + std::to_string(n));

  backend->fail_create_window = true;
  EXPECT_TRUE(main->fire_new_window("about:blank").denied());
  backend->fail_create_window = false;

  auto* third = open_popup();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->label(), "signin-" + std::to_string(n + 2));
  EXPECT_EQ(POPUP_COUNTER.load(), n + 3);
}

// The requested address is not the start page: the popup is built on about:blank. The requested
// size is swapped for 520 by 680 while the position and opener pass through; the popup gets the
// same user agent as the main window, exactly one close script and all three hooks.
TEST_F(SignInPopupTest, IsBuiltAsASmallSafariWindowWithTheCloseScript) {
  auto opener = std::make_shared<TestOpener>();
  platform::WindowFeatures features;
  features.size = platform::LogicalSize{900, 700};
  features.position = platform::LogicalPosition{120, 80};
  features.opener = opener;
  const auto answer = main->fire_new_window("https://accounts.google.com/o/oauth2/auth", features);
  ASSERT_FALSE(answer.denied());
  auto* popup = backend->window(answer.window->label());
  ASSERT_NE(popup, nullptr);

  const auto& spec = popup->spec();
  EXPECT_EQ(spec.start_url, "about:blank");
  EXPECT_EQ(spec.settings.title, "Sign in");
  // The requested size is replaced; the requested position stays.
  ASSERT_TRUE(spec.inner_size.has_value());
  EXPECT_EQ(*spec.inner_size, (platform::LogicalSize{520.0, 680.0}));
  EXPECT_EQ(spec.position, (platform::LogicalPosition{120, 80}));
  EXPECT_EQ(spec.opener, opener);
  EXPECT_EQ(spec.user_agent, std::string(SAFARI_USER_AGENT));
  EXPECT_EQ(std::count(spec.document_start_scripts.begin(), spec.document_start_scripts.end(), popup_close_script()),
            1);
  EXPECT_TRUE(spec.hooks.navigation && spec.hooks.new_window && spec.hooks.permission);
}

// One navigation inside a popup: the decision, whether the popup closes, and whether the main
// window receives the address.
struct PopupNavigationCase {
  std::string address;
  NavigationDecision decision;
  bool closes;
  bool hands_over;  // the main window loads the exact address
};

class PopupNavigation : public SignInPopupTest, public ::testing::WithParamInterface<PopupNavigationCase> {};

// Closing is checked both on the memory window and in the application's label lookup, so a popup
// must also leave the registry. The main window stays open, and no case reaches the system
// browser.
TEST_P(PopupNavigation, StaysInTheFlowOrFinishesIt) {
  const PopupNavigationCase& c = GetParam();
  auto* popup = open_popup();
  ASSERT_NE(popup, nullptr);
  const std::string label = popup->label();

  EXPECT_EQ(popup->fire_navigation(c.address), c.decision);
  EXPECT_EQ(popup->closed(), c.closes);
  EXPECT_EQ(platform::find_window_by_label(handle, label) == nullptr, c.closes);
  EXPECT_EQ(main->navigations(), c.hands_over ? Strings{parse(c.address).href()} : Strings{});
  EXPECT_FALSE(main->closed());
  EXPECT_TRUE(backend->opened_in_browser.empty());
}

// The popup is stricter than the main window. The https app host finishes the flow and hands the
// exact href over; the close host closes on either scheme with no hand-over. Only about:blank and
// the sign-in, verification and backend pages load, while payment, apex, bare backend and altered
// about:blank addresses are cancelled.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopupNavigation,
    ::testing::Values(
        // Back on the app host over https, on any path and port: finish and hand over.
        PopupNavigationCase{"https://app.halvix.cloud/auth/callback?code=abc&state=1#done", NavigationDecision::Cancel,
                            true, true},
        PopupNavigationCase{"https://app.halvix.cloud:8443/", NavigationDecision::Cancel, true, true},
        // The same address over http is only cancelled.
        PopupNavigationCase{"http://app.halvix.cloud/auth/callback", NavigationDecision::Cancel, false, false},
        // The close host closes over https and http alike and hands nothing over.
        PopupNavigationCase{"https://popup-close.invalid/", NavigationDecision::Cancel, true, false},
        PopupNavigationCase{"http://popup-close.invalid/later", NavigationDecision::Cancel, true, false},
        // The sign-in flow's own pages.
        PopupNavigationCase{"about:blank", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://accounts.google.com/signin/v2", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://accounts.youtube.com/accounts/SetSID", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://appleid.apple.com/auth/authorize", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://www.google.com/recaptcha/api2/anchor", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://ssl.gstatic.com/accounts/", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://www.gstatic.com/x.js", NavigationDecision::Allow, false, false},
        PopupNavigationCase{"https://abc.supabase.co/auth/v1/callback", NavigationDecision::Allow, false, false},
        // Everything else stays out, although the main window allows some of it.
        PopupNavigationCase{"about:blank#x", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"about:blank?x", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"https://whop.com/checkout", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"https://checkout.stripe.com/", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"https://halvix.cloud/", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"https://supabase.co/", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"https://example.com/", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"http://accounts.google.com/", NavigationDecision::Cancel, false, false},
        PopupNavigationCase{"data:text/html,x", NavigationDecision::Cancel, false, false}));

// New-window requests from a popup are all denied with no side effect: no window, no browser
// record and no main-window load.
TEST_F(SignInPopupTest, DeniesEveryNewWindowAndMediaRequest) {
  auto* popup = open_popup();
  ASSERT_NE(popup, nullptr);
  const std::size_t windows = backend->windows().size();
  for (const char* address : {"about:blank", "https://accounts.google.com/", "https://app.halvix.cloud/",
                              "https://example.com/", "mailto:x@y.z"}) {
    EXPECT_TRUE(popup->fire_new_window(address).denied()) << address;
  }
  EXPECT_EQ(backend->windows().size(), windows);
  EXPECT_TRUE(backend->opened_in_browser.empty());
  EXPECT_TRUE(main->navigations().empty());

  // Even when the popup shows a page of the app host.
  popup->set_current_url("https://app.halvix.cloud/");
  // Permissions are denied in a popup for every kind, unlike the main window on the same page.
  for (platform::PermissionKind kind : {0, 1, 2, 4, 15}) EXPECT_EQ(popup->fire_permission(kind), PermissionAnswer::Deny);
  EXPECT_EQ(popup->fire_camera_and_microphone(), PermissionAnswer::Deny);
}

// The hand-over is looked up by label and goes to the main window, so it still happens after the
// popup itself is gone.
TEST_F(SignInPopupTest, FinishAfterTheUserClosedThePopupStillHandsOver) {
  auto* popup = open_popup();
  ASSERT_NE(popup, nullptr);
  const std::string label = popup->label();
  popup->user_close();
  finish_popup(handle, label, parse("https://app.halvix.cloud/welcome"));
  EXPECT_EQ(main->navigations(), Strings{"https://app.halvix.cloud/welcome"});
}

// With the main window gone, returning to the app host still cancels and closes the popup, but
// nothing is loaded anywhere.
TEST_F(SignInPopupTest, ReturnWithMainGoneOnlyClosesThePopup) {
  auto* popup = open_popup();
  ASSERT_NE(popup, nullptr);
  main->user_close();
  EXPECT_EQ(popup->fire_navigation("https://app.halvix.cloud/auth/callback"), NavigationDecision::Cancel);
  EXPECT_TRUE(popup->closed());
  EXPECT_TRUE(main->navigations().empty());
}

// The close host ends only the popup that navigated to it; another open popup stays.
TEST_F(SignInPopupTest, EachPopupFinishesOnlyItself) {
  auto* first = open_popup();
  auto* second = open_popup("about:blank");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->fire_navigation("https://popup-close.invalid/"), NavigationDecision::Cancel);
  EXPECT_TRUE(second->closed());
  EXPECT_FALSE(first->closed());
}

}  // namespace
}  // namespace halvix::shell::testing
