// The setup hook: builds window "main" with its handlers and the menu, then starts the update service.
#pragma once

#include <optional>

#include "platform/core/app.h"

namespace halvix::shell {

// The https address of the window's configured url, or none.
std::optional<url::Url> derive_app_url(const platform::WindowSettings& main_settings);
// The first window-list entry labelled exactly "main".
const platform::WindowSettings* find_main_window_settings(const platform::ShellConfig& config);

Result<void> setup(const platform::AppHandle& app, bool updates_enabled);

}  // namespace halvix::shell
