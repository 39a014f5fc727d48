// Parsing and writing the window-state file.
#include "platform/window_state/window_state_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace halvix::platform {
namespace {

using nlohmann::json;

// An integer member within [lo, hi]; floats, booleans and out-of-range values are refused.
std::optional<std::int64_t> integer_member(const json& object, const char* name, std::int64_t lo, std::int64_t hi) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::optional<bool> bool_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowState> state_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
  auto width = integer_member(value, "width", 0, u32_max);
  auto height = integer_member(value, "height", 0, u32_max);
  auto x = integer_member(value, "x", i32_min, i32_max);
  auto y = integer_member(value, "y", i32_min, i32_max);
  auto prev_x = integer_member(value, "prev_x", i32_min, i32_max);
  auto prev_y = integer_member(value, "prev_y", i32_min, i32_max);
  auto maximized = bool_member(value, "maximized");
  auto visible = bool_member(value, "visible");
  auto decorated = bool_member(value, "decorated");
  auto fullscreen = bool_member(value, "fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen)
    return std::nullopt;
  WindowState s;
  s.width = static_cast<std::uint32_t>(*width);
  s.height = static_cast<std::uint32_t>(*height);
  s.x = static_cast<std::int32_t>(*x);
  s.y = static_cast<std::int32_t>(*y);
  s.prev_x = static_cast<std::int32_t>(*prev_x);
  s.prev_y = static_cast<std::int32_t>(*prev_y);
  s.maximized = *maximized;
  s.visible = *visible;
  s.decorated = *decorated;
  s.fullscreen = *fullscreen;
  return s;
}

bool state_member(std::string_view name) {
  constexpr std::array<std::string_view, 10> kMembers = {"width",   "height",  "x",         "y",       "prev_x",
                                                         "prev_y",  "maximized", "visible", "decorated", "fullscreen"};
  return std::find(kMembers.begin(), kMembers.end(), name) != kMembers.end();
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

WindowStateCache parse_window_state_file(std::string_view text) {
  if (text.size() > kWindowStateMaxFileBytes) return {};
  // The first container past the bound ends the read; the members a state does not have are
  // skipped as they are read and never built.
  struct TooDeep {};
  const json::parser_callback_t bounded = [](int depth, json::parse_event_t event, json& parsed) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kWindowStateMaxDepth) throw TooDeep{};
    if (event == json::parse_event_t::key && depth == 2) return state_member(parsed.get_ref<const std::string&>());
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, bounded, /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return {};
  }
  if (!doc.is_object()) return {};
  WindowStateCache cache;
  for (const auto& [label, value] : doc.items()) {
    auto state = state_from_json(value);
    if (!state) return {};
    cache.insert_or_assign(label, *state);
  }
  return cache;
}

std::string serialize_window_state_file(const WindowStateCache& cache) {
  if (cache.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [label, s] : cache) {
    if (!first) out += ",\n";
    first = false;
    // JSON string escaping; labels read from a file are valid UTF-8, others are replaced safely.
    out += "  " + json(label).dump(-1, ' ', false, json::error_handler_t::replace) + ": {\n";
    out += "    \"width\": " + std::to_string(s.width) + ",\n";
    out += "    \"height\": " + std::to_string(s.height) + ",\n";
    out += "    \"x\": " + std::to_string(s.x) + ",\n";
    out += "    \"y\": " + std::to_string(s.y) + ",\n";
    out += "    \"prev_x\": " + std::to_string(s.prev_x) + ",\n";
    out += "    \"prev_y\": " + std::to_string(s.prev_y) + ",\n";
    out += std::string("    \"maximized\": ") + bool_text(s.maximized) + ",\n";
    out += std::string("    \"visible\": ") + bool_text(s.visible) + ",\n";
    out += std::string("    \"decorated\": ") + bool_text(s.decorated) + ",\n";
    out += std::string("    \"fullscreen\": ") + bool_text(s.fullscreen) + "\n";
    out += "  }";
  }
  out += "\n}";
  return out;
}

}  // namespace halvix::platform
