// Reading window settings from their JSON form, key by key from one table.
#include "platform/context/window_settings.h"

#include <cctype>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvix::platform {
namespace {

using json = nlohmann::json;
using Setter = std::function<Result<void>(const json&, WindowSettings&)>;

// Builds the error that every type check returns, naming the JSON key and the expected kind.
Error wrong(std::string_view key, std::string_view want) {
  return make_error("invalid type for window key `" + std::string(key) + "`: expected " + std::string(want));
}

// Makes a setter for one member, chosen at compile time by the member's type: plain bools, numbers
// and strings must match exactly, optional numbers and bools also take null to clear, and optional
// strings accept any value.
template <class T>
Setter field(T WindowSettings::*member, std::string_view key) {
  return [member, key](const json& v, WindowSettings& s) -> Result<void> {
    static_cast<void>(key);  // the text kinds take any value and name no key
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return wrong(key, "a boolean");
      s.*member = v.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
      if (!v.is_number()) return wrong(key, "a number");
      s.*member = v.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return wrong(key, "a string");
      s.*member = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      if (v.is_null()) s.*member = std::nullopt;
      else if (!v.is_number()) return wrong(key, "a number");
      else s.*member = v.get<double>();
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
      if (v.is_null()) s.*member = std::nullopt;
      else if (!v.is_boolean()) return wrong(key, "a boolean");
      else s.*member = v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      // Kinds kept as text: strings as they are, other JSON values as their compact text.
      if (v.is_null()) s.*member = std::nullopt;
      else s.*member = v.is_string() ? v.get<std::string>() : v.dump();
    }
    return ok();
  };
}

Result<void> set_url(const json& v, WindowSettings& s) {
  if (!v.is_string()) return wrong("url", "a string");
  auto text = v.get<std::string>();
  // An absolute URL is external; anything else names an application page.
  if (auto parsed = url::parse_url(text); parsed) {
    s.url = std::move(*parsed);
  } else {
    s.url = AppPage{text};
  }
  return ok();
}

// Accepts null to clear, an array of 3 or 4 bytes, or a "#rrggbb" or "#rrggbbaa" hex string;
// missing alpha means 255, so [255,128,0] and "#ff8000" give the same opaque colour.
Result<void> set_background(const json& v, WindowSettings& s) {
  if (v.is_null()) {
    s.background_color = std::nullopt;
    return ok();
  }
  // Arrays of any other length fall through to the final type error.
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    Rgba c;
    std::uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    // Alpha is preset because a 3-element array writes only r, g and b.
    c.a = 255;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Negative, fractional and out-of-range entries all fail, since only unsigned integers up to
      // 255 pass.
      if (!v[i].is_number_unsigned() || v[i].get<unsigned>() > 255) return wrong("backgroundColor", "bytes");
      *parts[i] = static_cast<std::uint8_t>(v[i].get<unsigned>());
    }
    s.background_color = c;
    return ok();
  }
  if (v.is_string()) {
    auto t = v.get<std::string>();
    if ((t.size() == 7 || t.size() == 9) && t[0] == '#') {
      // Parses the two hex digits starting at index i; it is called only after the digit check
      // below passes.
      auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoul(t.substr(i, 2), nullptr, 16)); };
      // Every character after the '#' must be a hex digit before any byte is parsed.
      if (t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) return wrong("backgroundColor", "a colour");
      s.background_color = Rgba{byte(1), byte(3), byte(5), t.size() == 9 ? byte(7) : std::uint8_t{255}};
      return ok();
    }
  }
  return wrong("backgroundColor", "a colour");
}

// Needs an object with numeric x and y; any other members are ignored.
Result<void> set_traffic_light(const json& v, WindowSettings& s) {
  if (v.is_null()) {
    s.traffic_light_position = std::nullopt;
    return ok();
  }
  if (!v.is_object() || !v.contains("x") || !v.contains("y") || !v["x"].is_number() || !v["y"].is_number())
    return wrong("trafficLightPosition", "a position");
  s.traffic_light_position = LogicalPosition{v["x"].get<double>(), v["y"].get<double>()};
  return ok();
}

// Null clears the identifier; otherwise exactly 16 unsigned integers, each at most 255, are
// required, and one bad entry rejects the whole array.
Result<void> set_data_store(const json& v, WindowSettings& s) {
  if (v.is_null()) {
    s.data_store_identifier = std::nullopt;
    return ok();
  }
  if (!v.is_array() || v.size() != 16) return wrong("dataStoreIdentifier", "16 bytes");
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < 16; ++i) {
    if (!v[i].is_number_unsigned() || v[i].get<unsigned>() > 255) return wrong("dataStoreIdentifier", "16 bytes");
    id[i] = static_cast<std::uint8_t>(v[i].get<unsigned>());
  }
  s.data_store_identifier = id;
  return ok();
}

// One accepted camelCase key and the setter that validates its value and writes it into the
// settings.
struct Key {
  std::string_view name;
  Setter set;
};

#define HALVIX_KEY(name, member) Key{name, field(&WindowSettings::member, name)}

// Built once on first use; most keys go through field, while url, backgroundColor,
// trafficLightPosition and dataStoreIdentifier need their own parsers.
const std::vector<Key>& keys() {
  static const std::vector<Key> table = {
      HALVIX_KEY("label", label),
      HALVIX_KEY("create", create),
      Key{"url", set_url},
      HALVIX_KEY("userAgent", user_agent),
      HALVIX_KEY("dragDropEnabled", drag_drop_enabled),
      HALVIX_KEY("center", center),
      HALVIX_KEY("x", x),
      HALVIX_KEY("y", y),
      HALVIX_KEY("width", width),
      HALVIX_KEY("height", height),
      HALVIX_KEY("minWidth", min_width),
      HALVIX_KEY("minHeight", min_height),
      HALVIX_KEY("maxWidth", max_width),
      HALVIX_KEY("maxHeight", max_height),
      HALVIX_KEY("preventOverflow", prevent_overflow),
      HALVIX_KEY("resizable", resizable),
      HALVIX_KEY("maximizable", maximizable),
      HALVIX_KEY("minimizable", minimizable),
      HALVIX_KEY("closable", closable),
      HALVIX_KEY("title", title),
      HALVIX_KEY("fullscreen", fullscreen),
      HALVIX_KEY("focus", focus),
      HALVIX_KEY("focusable", focusable),
      HALVIX_KEY("transparent", transparent),
      HALVIX_KEY("maximized", maximized),
      HALVIX_KEY("visible", visible),
      HALVIX_KEY("decorations", decorations),
      HALVIX_KEY("alwaysOnBottom", always_on_bottom),
      HALVIX_KEY("alwaysOnTop", always_on_top),
      HALVIX_KEY("visibleOnAllWorkspaces", visible_on_all_workspaces),
      HALVIX_KEY("contentProtected", content_protected),
      HALVIX_KEY("skipTaskbar", skip_taskbar),
      HALVIX_KEY("windowClassname", window_classname),
      HALVIX_KEY("noRedirectionBitmap", no_redirection_bitmap),
      HALVIX_KEY("theme", theme),
      HALVIX_KEY("titleBarStyle", title_bar_style),
      Key{"trafficLightPosition", set_traffic_light},
      HALVIX_KEY("hiddenTitle", hidden_title),
      HALVIX_KEY("acceptFirstMouse", accept_first_mouse),
      HALVIX_KEY("tabbingIdentifier", tabbing_identifier),
      HALVIX_KEY("additionalBrowserArgs", additional_browser_args),
      HALVIX_KEY("shadow", shadow),
      HALVIX_KEY("windowEffects", window_effects),
      HALVIX_KEY("incognito", incognito),
      HALVIX_KEY("parent", parent),
      HALVIX_KEY("proxyUrl", proxy_url),
      HALVIX_KEY("zoomHotkeysEnabled", zoom_hotkeys_enabled),
      HALVIX_KEY("browserExtensionsEnabled", browser_extensions_enabled),
      HALVIX_KEY("useHttpsScheme", use_https_scheme),
      HALVIX_KEY("devtools", devtools),
      Key{"backgroundColor", set_background},
      HALVIX_KEY("backgroundThrottling", background_throttling),
      HALVIX_KEY("javascriptDisabled", javascript_disabled),
      HALVIX_KEY("allowLinkPreview", allow_link_preview),
      HALVIX_KEY("disableInputAccessoryView", disable_input_accessory_view),
      HALVIX_KEY("dataDirectory", data_directory),
      Key{"dataStoreIdentifier", set_data_store},
      HALVIX_KEY("scrollBarStyle", scroll_bar_style),
      HALVIX_KEY("limitNavigationsToAppBoundDomains", limit_navigations_to_app_bound_domains),
      HALVIX_KEY("activityName", activity_name),
      HALVIX_KEY("createdByActivityName", created_by_activity_name),
      HALVIX_KEY("requestedBySceneIdentifier", requested_by_scene_identifier),
      HALVIX_KEY("generalAutofillEnabled", general_autofill_enabled),
  };
  return table;
}
#undef HALVIX_KEY

// Puts a hyphen before each capital and lower-cases it, so "dragDropEnabled" becomes
// "drag-drop-enabled".
std::string hyphenated(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Walks the table in order. For each key it accepts the exact name and the hyphenated form, except
// for windowClassname. For disableInputAccessoryView it also accepts a snake_case spelling.
const Key* find_key(std::string_view name) {
  for (const auto& k : keys()) {
    if (k.name == name) return &k;
    if (k.name != "windowClassname" && hyphenated(k.name) == name) return &k;
    if (k.name == "disableInputAccessoryView" && name == "disable_input_accessory_view") return &k;
  }
  return nullptr;
}

}  // namespace

// Starts from the defaults and applies keys one at a time; the first unknown key or bad value
// discards everything and returns that error.
Result<WindowSettings> window_settings_from_json(const nlohmann::json& object) {
  if (!object.is_object()) return make_error("a window configuration must be a JSON object");
  WindowSettings s;
  // nlohmann::json objects iterate in key order by default, so when both "drag-drop-enabled" and
  // "dragDropEnabled" appear, the camelCase one sorts later and its value is kept.
  for (const auto& [name, value] : object.items()) {
    const Key* key = find_key(name);
    if (!key) return make_error("unknown window key `" + name + "`");
    if (auto r = key->set(value, s); !r) return r.error();
  }
  return s;
}

// Breaks the build if kWindowKeyCount changes without this reader being revisited.
static_assert(kWindowKeyCount == 63);

}  // namespace halvix::platform
