// Sign-in popups: building the window, policing its navigations and finishing the flow.
#include "lib/sign_in_popup.h"

#include <utility>

#include "lib/host_rules.h"
#include "lib/media_permission.h"

namespace halvix::shell {

using platform::NavigationDecision;

// Shared by every popup: fetch_add gives each one a distinct number, so labels run "signin-0",
// "signin-1" and so on. Relaxed order is enough because only distinctness matters.
std::atomic<std::uint64_t> POPUP_COUNTER{0};

// Built once on first call from popup_close_host. It replaces window.close in popups, so a page
// that closes itself navigates to that host, which on_popup_navigation then turns into finishing
// the popup.
const std::string& popup_close_script() {
  static const std::string script =
      "(function () {\n"
      "  // Popups only: on macOS this script also lands in the main window (it shares the popup's script "
      "controller), which\n"
      "  // has no opener.\n"
      "  if (window.top !== window || !window.opener) return;\n"
      "  window.close = function () { location.href = \"https://" +
      host_tables().popup_close_host +
      "/\"; };\n"
      "})();";
  return script;
}

Result<platform::WindowRef> build_sign_in_popup(const platform::AppHandle& app, const std::optional<url::Url>& app_url,
                                                platform::WindowFeatures features) {
  // A copy, moved into the navigation handler so the lambda owns its app address.
  std::optional<url::Url> handler_app_url = app_url;
  const std::uint64_t n = POPUP_COUNTER.fetch_add(1, std::memory_order_relaxed);
  std::string label = "signin-" + std::to_string(n);

  // Every popup starts on about:blank; a parse failure is returned as the error before any window
  // is built.
  auto blank = url::parse_url("about:blank");
  if (!blank.ok()) return blank.error();
  platform::WindowBuilder builder = platform::default_window_settings(app, label, std::move(blank).value());

  platform::apply_window_features(builder, std::move(features));
  platform::set_window_title(builder, "Sign in");
  platform::add_document_start_script(builder, popup_close_script());
  // After the features, so a requested size is replaced while a requested position stays.
  platform::set_inner_size(builder, POPUP_SIZE);
  // The handler lives in the window, which the application owns: a weak handle keeps that from
  // becoming a reference cycle. While the application runs it always resolves.
  platform::set_navigation_handler(builder, [weak_app = std::weak_ptr(app), label,
                                             captured = std::move(handler_app_url)](const url::Url& address) {
    // Once the application is gone, every popup navigation is cancelled.
    const platform::AppHandle running = weak_app.lock();
    if (!running) return NavigationDecision::Cancel;
    return on_popup_navigation(running, label, captured, address);
  });
  // Popups can open no further windows and are refused every permission.
  platform::set_new_window_handler(builder, deny_popup_new_window);
  platform::set_permission_handler(builder, deny_popup_permission);
  set_safari_user_agent(builder);
  return platform::create_app_window(std::move(builder));
}

NavigationDecision on_popup_navigation(const platform::AppHandle& app, const std::string& label,
                                       const std::optional<url::Url>& app_url, const url::Url& address) {
  const auto host = address.host();
  const bool back_in_app = is_app_host(address, app_url);
  // Returning to the app host or reaching the close host ends the flow: finishing is posted to the
  // main thread (its result ignored) and this navigation is cancelled.
  if (back_in_app || (host && *host == host_tables().popup_close_host)) {
    std::optional<url::Url> handover;
    // Only an app-host address moves the main window; reaching the close host just closes the
    // popup.
    if (back_in_app) handover = address;  // the close host hands nothing over
    static_cast<void>(platform::post_to_main_thread(
        app, [app, label, moved = std::move(handover)] { finish_popup(app, label, moved); }));
    return NavigationDecision::Cancel;
  }
  // Otherwise about:blank, and https sign-in, backend or identity-page hosts load in the popup;
  // everything else is cancelled, including payment hosts.
  if (address.href() == "about:blank") return NavigationDecision::Allow;
  if (address.scheme() == "https" && host &&
      (is_sign_in_host(*host) || is_backend_host(*host) || is_identity_page_host(*host))) {
    return NavigationDecision::Allow;
  }
  return NavigationDecision::Cancel;
}

// Closes the popup by label when it is still open; the main window then navigates to the handover
// only when both exist. A popup already gone does not stop the handover.
void finish_popup(const platform::AppHandle& app, const std::string& label, const std::optional<url::Url>& handover) {
  if (const auto popup = platform::find_window_by_label(app, label)) {
    static_cast<void>(platform::close_window(popup));
  }
  const auto main = platform::find_window_by_label(app, "main");
  if (handover && main) static_cast<void>(platform::navigate_window(main, *handover));
}

platform::NewWindowAnswer deny_popup_new_window(const url::Url& /*address*/, platform::WindowFeatures /*features*/) {
  return platform::NewWindowAnswer::deny();
}

platform::PermissionAnswer deny_popup_permission(platform::Window& /*window*/, platform::PermissionKind /*kind*/) {
  return platform::PermissionAnswer::Deny;
}

}  // namespace halvix::shell
