// Media permission for the main window, and the desktop Safari user agent of the shell's windows.
#pragma once

#include <optional>
#include <string_view>

#include "platform/core/app.h"
#include "platform/url/url.h"

namespace halvix::shell {

inline constexpr std::string_view SAFARI_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.5 Safari/605.1.15";

// Pages on the app host get microphone and camera without a prompt; every other page is refused.
platform::PermissionAnswer on_media_permission(const std::optional<url::Url>& app_url, platform::Window& window,
                                               platform::PermissionKind kind);

platform::WindowBuilder& set_safari_user_agent(platform::WindowBuilder& builder);

}  // namespace halvix::shell
