// Main window setup, in the order the shell depends on: app address, first run, window with its
// handlers and scripts, menu, then the update service.
#include "lib/setup.h"

#include "lib/app_menu.h"
#include "lib/first_run.h"
#include "lib/link_interceptor.h"
#include "lib/media_permission.h"
#include "lib/navigation.h"
#include "orv_update/update_service.h"
#include "platform/core/system.h"

namespace halvix::shell {

using platform::AppHandle;

// Returns a pointer into config.windows, valid only while that configuration lives; nullptr when
// no entry matches.
const platform::WindowSettings* find_main_window_settings(const platform::ShellConfig& config) {
  for (const auto& w : config.windows)
    if (w.label == "main") return &w;
  return nullptr;
}

// Only a url held as url::Url with the https scheme counts; any other alternative of the url or
// any other scheme gives none, which turns off the web-app handlers in setup.
std::optional<url::Url> derive_app_url(const platform::WindowSettings& main_settings) {
  const auto* external = std::get_if<url::Url>(&main_settings.url);
  if (!external || external->scheme() != "https") return std::nullopt;
  return *external;
}

Result<void> setup(const AppHandle& app, bool updates_enabled) {
  const auto& context = platform::app_context(app);
  const std::string package_name = context.package.name;

  const platform::WindowSettings* configured = find_main_window_settings(context.config);
  if (!configured)
    return make_error("the configuration (edition.json) declares no window labelled \"main\"");
  // Works on a copy, so the maximised flag and the first-run address never change the shared
  // configuration.
  platform::WindowSettings main = *configured;

  // A saved window state wins over a configured maximised start.
  if (main.maximized)
    if (auto folder = platform::app_config_folder(app))
      if (platform::path_exists(platform::join_path(*folder, ".window-state.json"))) main.maximized = false;

  // Derived before the first-run step, so app_url stays the configured address even when main.url
  // is replaced by the first-run page.
  const std::optional<url::Url> app_url = derive_app_url(main);
  if (app_url) run_first_run_step(app, *app_url, main);

  // Built from the adjusted copy, after the first-run step has chosen the start url.
  auto builder = platform::window_settings_from_config(app, main);
  if (!builder) return builder.error();
  // The navigation handler is always installed; the new-window, script, user-agent and permission
  // settings only with an app address. Each lambda captures the handle and app_url by value.
  platform::set_navigation_handler(*builder, [app, app_url](const url::Url& address) {
    return on_main_navigation(app, app_url, address);
  });
  if (app_url) {
    platform::set_new_window_handler(*builder, [app, app_url](const url::Url& address, platform::WindowFeatures features) {
      return on_new_window(app, app_url, address, std::move(features));
    });
    platform::add_document_start_script(*builder, build_link_interceptor_script(*app_url));
    set_safari_user_agent(*builder);
    platform::set_permission_handler(*builder, [app_url](platform::Window& window, platform::PermissionKind kind) {
      return on_media_permission(app_url, window, kind);
    });
  }
  auto window = platform::create_app_window(std::move(*builder));
  if (!window) return window.error();

  // The menu comes after the window exists; a menu failure returns its error, leaving the window
  // already created.
  if (auto menu = install_app_menu(app, package_name, app_url); !menu) return menu.error();
  if (app_url)
    platform::add_menu_event_listener(app, [app_url = *app_url](const AppHandle& a, const std::string& id) {
      on_menu_event(a, app_url, id);
    });

  // Reached only when the window and menu steps succeeded, so any earlier error leaves the update
  // service unstarted.
  if (updates_enabled) orv_update::start_update_service(app);
  return ok();
}

}  // namespace halvix::shell
