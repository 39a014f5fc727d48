// One window's settings under the platform's 63 window keys, with the platform's defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace halvix::platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A window address: an external absolute URL, or the path of an application page.
struct AppPage {
  std::string path;
  friend bool operator==(const AppPage&, const AppPage&) = default;
};
using WindowUrl = std::variant<AppPage, url::Url>;

struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Keys in the platform's order. Kinds this platform does not act on (themes, effects, styles)
// are kept as their JSON text so that a configuration round-trips.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url = AppPage{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<std::string> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Halvix Shell";  // the platform's default window title
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<std::string> theme;
  std::string title_bar_style = "Visible";
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::string> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<std::string> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  std::string scroll_bar_style = "default";
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

inline constexpr int kWindowKeyCount = 63;

// Reads a window object as the platform's reader does: camelCase keys, their lower-case
// hyphenated forms (windowClassname excepted), absent keys at their defaults. Unknown keys
// and values of the wrong kind are errors.
Result<WindowSettings> window_settings_from_json(const nlohmann::json& object);

}  // namespace halvix::platform
