// Sign-in popups: small windows for identity providers that close themselves when sign-in returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/core/app.h"
#include "platform/url/url.h"

namespace halvix::shell {

// Numbers the popup labels "signin-0", "signin-1", ... for the life of the process; never reused.
extern std::atomic<std::uint64_t> POPUP_COUNTER;

inline constexpr platform::LogicalSize POPUP_SIZE{520.0, 680.0};

// POPUP_CLOSE_SCRIPT: turns window.close in a popup page into a navigation to the close host.
const std::string& popup_close_script();

// Builds and creates a popup for a new-window request; takes over the request's features.
Result<platform::WindowRef> build_sign_in_popup(const platform::AppHandle& app, const std::optional<url::Url>& app_url,
                                                platform::WindowFeatures features);

// The popup's navigation handler (label and app_url are what the handler captured).
platform::NavigationDecision on_popup_navigation(const platform::AppHandle& app, const std::string& label,
                                                 const std::optional<url::Url>& app_url, const url::Url& address);

// Closes the popup if it still exists, then loads the hand-over address, if any, in window "main".
void finish_popup(const platform::AppHandle& app, const std::string& label, const std::optional<url::Url>& handover);

platform::NewWindowAnswer deny_popup_new_window(const url::Url& address, platform::WindowFeatures features);
platform::PermissionAnswer deny_popup_permission(platform::Window& window, platform::PermissionKind kind);

}  // namespace halvix::shell
