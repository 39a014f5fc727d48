// The main window's media-permission handler, fired through the in-memory backend.
#include <string>

#include <gtest/gtest.h>

#include "lib/media_permission.h"
#include "main_window_fixture.h"

namespace halvix::shell::testing {
namespace {

using platform::PermissionAnswer;

// One permission request: the page the main window shows when asked, the raw kind number, and the
// answer expected back.
struct MediaCase {
  std::string page;
  platform::PermissionKind kind;
  PermissionAnswer answer;
};

// Each case builds a fresh main window through the fixture, so every case gets its own handlers.
class MediaPermission : public MainWindowTest, public ::testing::WithParamInterface<MediaCase> {};

// The answer depends on the page shown at the moment of the request, which set_current_url changes
// without a navigation.
TEST_P(MediaPermission, FollowsThePageShown) {
  open_main_with_app();
  const MediaCase& c = GetParam();
  main->set_current_url(c.page);
  EXPECT_EQ(main->fire_permission(c.kind), c.answer);
}

// Carries a path and a query to show that only scheme and host count.
constexpr const char* kRoom = "https://app.halvix.cloud/room/42?join=1";

// On the app host, kinds 0, 1 and 4 are allowed and every other kind gets Default. Off the app
// host every kind is denied, including the http app address and both apex hosts.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaPermission,
    ::testing::Values(MediaCase{kRoom, 0, PermissionAnswer::Allow}, MediaCase{kRoom, 1, PermissionAnswer::Allow},
                      MediaCase{kRoom, 2, PermissionAnswer::Default}, MediaCase{kRoom, 3, PermissionAnswer::Default},
                      MediaCase{kRoom, 4, PermissionAnswer::Allow}, MediaCase{kRoom, 5, PermissionAnswer::Default},
                      MediaCase{kRoom, 15, PermissionAnswer::Default},
                      MediaCase{"https://app.halvix.cloud:8443/", 1, PermissionAnswer::Allow},
                      // Every page off the app host is refused, whatever the kind.
                      MediaCase{"http://app.halvix.cloud/room", 0, PermissionAnswer::Deny},
                      MediaCase{"https://halvix.cloud/", 0, PermissionAnswer::Deny},
                      MediaCase{"https://www.halvix.cloud/", 1, PermissionAnswer::Deny},
                      MediaCase{"https://whop.com/", 0, PermissionAnswer::Deny},
                      MediaCase{"https://x.supabase.co/", 1, PermissionAnswer::Deny},
                      MediaCase{"https://example.com/", 15, PermissionAnswer::Deny},
                      MediaCase{"about:blank", 0, PermissionAnswer::Deny}));

// The combined request follows the same page rule as single kinds.
TEST_F(MainWindowTest, JointCameraAndMicrophoneRequest) {
  open_main_with_app();
  main->set_current_url("https://app.halvix.cloud/call");
  EXPECT_EQ(main->fire_camera_and_microphone(), PermissionAnswer::Allow);
  main->set_current_url("https://checkout.stripe.com/");
  EXPECT_EQ(main->fire_camera_and_microphone(), PermissionAnswer::Deny);
}

// Reading the current address fails here, so the handler has no page to judge and denies the
// request.
TEST_F(MainWindowTest, UnreadablePageAddressIsDenied) {
  open_main_with_app();
  main->set_current_url("https://app.halvix.cloud/call");
  main->fail_current_url(true);
  EXPECT_EQ(main->fire_permission(platform::kPermissionMicrophone), PermissionAnswer::Deny);
  // An address that does not parse is unreadable too.
  main->fail_current_url(false);
  main->set_current_url("not an address");
  EXPECT_EQ(main->fire_permission(platform::kPermissionMicrophone), PermissionAnswer::Deny);
}

// The setter returns the same builder it was given, so calls can be chained, and it overwrites any
// user agent set earlier.
TEST(UserAgentSetting, ReplacesAnEarlierUserAgent) {
  platform::WindowBuilder builder;
  builder.user_agent = "Other/1.0";
  EXPECT_EQ(&set_safari_user_agent(builder), &builder);
  EXPECT_EQ(builder.user_agent, std::string(SAFARI_USER_AGENT));
}

}  // namespace
}  // namespace halvix::shell::testing
