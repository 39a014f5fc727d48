// The application menu: four submenus of standard items, with Home and Reload for the web app.
#pragma once

#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/core/app.h"
#include "platform/url/url.h"

namespace halvix::shell {

// Builds the menu bar (application, Edit, View, Window) and installs it in place of any earlier
// menu. The View submenu holds Home and Reload only with an app address.
Result<void> install_app_menu(const platform::AppHandle& app, const std::string& package_name,
                              const std::optional<url::Url>& app_url);

// "home" loads the app address in window "main"; "reload" reloads whatever page it shows.
// Without a window "main", or for any other id, nothing happens.
void on_menu_event(const platform::AppHandle& app, const url::Url& app_url, const std::string& id);

}  // namespace halvix::shell
