// The main window's navigation and new-window handlers.
#pragma once

#include <optional>

#include "platform/core/app.h"
#include "platform/url/url.h"

namespace halvix::shell {

// Every navigation of the main window's web view: loads in place, or is cancelled (https and
// mailto then go to the system browser).
platform::NavigationDecision on_main_navigation(const platform::AppHandle& app, const std::optional<url::Url>& app_url,
                                                const url::Url& address);

// Every new-window request of the main window: a sign-in popup, the main window, the system
// browser, or nothing. Only a sign-in popup is ever created.
platform::NewWindowAnswer on_new_window(const platform::AppHandle& app, const std::optional<url::Url>& app_url,
                                        const url::Url& address, platform::WindowFeatures features);

}  // namespace halvix::shell
