// Media permission: decided by the page the window shows (its committed document) at the moment
// of the request.
#include "lib/media_permission.h"

#include <string>

#include "lib/host_rules.h"

namespace halvix::shell {

using platform::PermissionAnswer;

PermissionAnswer on_media_permission(const std::optional<url::Url>& app_url, platform::Window& window,
                                     platform::PermissionKind kind) {
  const auto page = platform::current_page_url(window);
  if (!page.ok()) return PermissionAnswer::Deny;
  if (!is_app_host(page.value(), app_url)) return PermissionAnswer::Deny;
  switch (kind) {
    case platform::kPermissionMicrophone:
    case platform::kPermissionCamera:
    case platform::kPermissionUnraised4:
      return PermissionAnswer::Allow;
    case platform::kPermissionUnraised2:
    case platform::kPermissionUnraised3:
    default:  // and every other capture device: the system asks the user
      return PermissionAnswer::Default;
  }
}

platform::WindowBuilder& set_safari_user_agent(platform::WindowBuilder& builder) {
  platform::set_user_agent(builder, std::string(SAFARI_USER_AGENT));
  return builder;
}

}  // namespace halvix::shell
