// Main-window navigation: what loads in place, what becomes a popup, what goes to the system browser.
#include "lib/navigation.h"

#include <utility>

#include "lib/host_rules.h"
#include "lib/sign_in_popup.h"

namespace halvix::shell {

using platform::NavigationDecision;
using platform::NewWindowAnswer;

// A cancelled https or mailto address opens in the system browser, and that call's result is
// ignored. The answer is Cancel either way, and other cancelled schemes are simply dropped.
NavigationDecision on_main_navigation(const platform::AppHandle& app, const std::optional<url::Url>& app_url,
                                      const url::Url& address) {
  const bool allowed = may_navigate_in_place(address, app_url);
  if (!allowed && is_external_scheme(address)) {
    static_cast<void>(platform::open_in_system_browser(app, address.href()));
  }
  return allowed ? NavigationDecision::Allow : NavigationDecision::Cancel;
}

NewWindowAnswer on_new_window(const platform::AppHandle& app, const std::optional<url::Url>& app_url,
                              const url::Url& address, platform::WindowFeatures features) {
  const bool https = address.scheme() == "https";
  const auto host = address.host();

  // about:blank or an https sign-in host gets a new sign-in popup; when building it fails, the
  // request is denied and no window appears.
  if (address.href() == "about:blank" || (https && host && is_sign_in_host(*host))) {
    auto popup = build_sign_in_popup(app, app_url, std::move(features));
    return popup.ok() ? NewWindowAnswer::create(std::move(popup).value()) : NewWindowAnswer::deny();
  }
  // In-app https addresses load in window "main" instead of a new window, and the request itself
  // is still denied; without a "main" window nothing loads.
  if (https && is_allowed_in_app(address, app_url)) {
    if (const auto main = platform::find_window_by_label(app, "main")) {
      static_cast<void>(platform::navigate_window(main, address));
    }
    return NewWindowAnswer::deny();
  }
  // What remains is neither a popup nor in-app: https and mailto go to the system browser, and
  // anything else is dropped.
  if (is_external_scheme(address)) {
    static_cast<void>(platform::open_in_system_browser(app, address.href()));
  }
  return NewWindowAnswer::deny();
}

}  // namespace halvix::shell
