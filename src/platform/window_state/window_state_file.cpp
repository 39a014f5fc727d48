// Parsing and writing the window-state file.
#include "platform/window_state/window_state_file.h"

#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace halvix::platform {
namespace {

using nlohmann::json;

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// A state's members in file order: six integers with their ranges, then four booleans.
struct Member {
  std::string_view name;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};
constexpr std::array<Member, 10> kMembers = {{{"width", 0, kU32Max},
                                              {"height", 0, kU32Max},
                                              {"x", kI32Min, kI32Max},
                                              {"y", kI32Min, kI32Max},
                                              {"prev_x", kI32Min, kI32Max},
                                              {"prev_y", kI32Min, kI32Max},
                                              {"maximized"},
                                              {"visible"},
                                              {"decorated"},
                                              {"fullscreen"}}};
constexpr std::size_t kIntegerMembers = 6;

// One state as its members are read; a repeated member counts by its last value.
struct StateBeingRead {
  enum class Slot { Missing, Valid, Invalid };
  std::array<Slot, kMembers.size()> slots{};
  std::array<std::int64_t, kMembers.size()> values{};

  void set(std::size_t member, std::optional<std::int64_t> value) {
    slots[member] = value ? Slot::Valid : Slot::Invalid;
    if (value) values[member] = *value;
  }

  std::optional<WindowState> finish() const {
    for (auto slot : slots)
      if (slot != Slot::Valid) return std::nullopt;
    WindowState s;
    s.width = static_cast<std::uint32_t>(values[0]);
    s.height = static_cast<std::uint32_t>(values[1]);
    s.x = static_cast<std::int32_t>(values[2]);
    s.y = static_cast<std::int32_t>(values[3]);
    s.prev_x = static_cast<std::int32_t>(values[4]);
    s.prev_y = static_cast<std::int32_t>(values[5]);
    s.maximized = values[6] != 0;
    s.visible = values[7] != 0;
    s.decorated = values[8] != 0;
    s.fullscreen = values[9] != 0;
    return s;
  }
};

// Reads the file event by event: the top level is an object of labels, each an object of a state's
// members; members a state does not have are scanned past, and nothing deeper is built. A label
// counts by its last value, as a whole-document read would have it.
class FileReader {
 public:
  std::map<std::string, std::optional<WindowState>, std::less<>> states;  // nullopt: not a state
  bool failed = false;

  bool null() { return value(json::value_t::null, 0); }
  bool boolean(bool b) { return value(json::value_t::boolean, b ? 1 : 0); }
  bool number_integer(json::number_integer_t n) { return value(json::value_t::number_integer, n); }
  bool number_unsigned(json::number_unsigned_t n) {
    // Past every member's range: as out of range as any other such value.
    if (n > static_cast<std::uint64_t>(kU32Max)) return value(json::value_t::number_unsigned, kU32Max + 1);
    return value(json::value_t::number_unsigned, static_cast<std::int64_t>(n));
  }
  bool number_float(json::number_float_t, const std::string&) { return value(json::value_t::number_float, 0); }
  bool string(std::string&) { return value(json::value_t::string, 0); }
  bool binary(json::binary_t&) { return value(json::value_t::binary, 0); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (depth_ == 1) {
      label_ = std::move(name);
    } else if (depth_ == 2 && in_state_) {
      member_ = kMembers.size();
      for (std::size_t i = 0; i < kMembers.size(); ++i)
        if (kMembers[i].name == name) member_ = i;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) {
    failed = true;
    return false;
  }

 private:
  // A scalar: at the top it is not a file of states; as a label's value, not a state; as a known
  // member's value, checked against its kind and range.
  bool value(json::value_t kind, std::int64_t n) {
    if (depth_ == 0) {
      failed = true;
      return false;
    }
    if (depth_ == 1) {
      states.insert_or_assign(label_, std::nullopt);
    } else if (depth_ == 2 && in_state_ && member_ < kMembers.size()) {
      state_.set(member_, member_value(kind, n));
    }
    return true;
  }

  std::optional<std::int64_t> member_value(json::value_t kind, std::int64_t n) const {
    const Member& m = kMembers[member_];
    if (member_ >= kIntegerMembers) return kind == json::value_t::boolean ? std::optional(n) : std::nullopt;
    if (kind != json::value_t::number_integer && kind != json::value_t::number_unsigned) return std::nullopt;
    if (n < m.lo || n > m.hi) return std::nullopt;
    return n;
  }

  bool open(bool object) {
    if (depth_ == 0 && !object) {
      failed = true;
      return false;
    }
    if (depth_ == 1) {
      in_state_ = object;
      state_ = {};
      if (!object) states.insert_or_assign(label_, std::nullopt);
    } else if (depth_ == 2 && in_state_ && member_ < kMembers.size()) {
      state_.set(member_, std::nullopt);
    }
    if (++depth_ > kWindowStateMaxDepth) {
      failed = true;
      return false;
    }
    return true;
  }

  bool close() {
    if (depth_ == 2 && in_state_) {
      states.insert_or_assign(label_, state_.finish());
      in_state_ = false;
    }
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string label_;
  bool in_state_ = false;
  std::size_t member_ = kMembers.size();
  StateBeingRead state_;
};

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

WindowStateCache parse_window_state_file(std::string_view text) {
  if (text.size() > kWindowStateMaxFileBytes) return {};
  FileReader reader;
  if (!json::sax_parse(text, &reader) || reader.failed) return {};
  WindowStateCache cache;
  for (auto& [label, state] : reader.states) {
    if (!state) return {};
    cache.emplace(label, *state);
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
