// The window-state file: one saved state per window label, and its exact JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace halvix::platform {

// Which parts of a window's state are saved and restored.
inline constexpr unsigned WINDOW_STATE_SIZE = 1;
inline constexpr unsigned WINDOW_STATE_POSITION = 2;
inline constexpr unsigned WINDOW_STATE_MAXIMIZED = 4;
inline constexpr unsigned WINDOW_STATE_VISIBLE = 8;
inline constexpr unsigned WINDOW_STATE_DECORATIONS = 16;
inline constexpr unsigned WINDOW_STATE_FULLSCREEN = 32;
inline constexpr unsigned ALL_WINDOW_STATE_FLAGS = 63;

// One window's saved state: inner size and outer position in physical pixels. The defaults are
// the empty state, which counts as no saved state.
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool is_empty() const { return *this == WindowState{}; }
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Label -> state. Ordered, so that the file is written in a stable label order.
using WindowStateCache = std::map<std::string, WindowState, std::less<>>;

// Far above any real file (some 300 bytes a window); a larger one is not read, as one unreadable.
inline constexpr std::size_t kWindowStateMaxFileBytes = std::size_t{1} << 20;
// Arrays and objects nest at most this deep in the file, the file itself counting as one; its own
// form nests two.
inline constexpr int kWindowStateMaxDepth = 64;

// Reads the file's text. Anything that is not exactly an object of complete, well-typed states
// (or is longer or nests deeper than the bounds) gives an empty cache: a damaged file is dropped
// whole, never half-applied.
WindowStateCache parse_window_state_file(std::string_view text);

// The file's text: pretty-printed, two-space indent, "{}" when empty, no final newline.
std::string serialize_window_state_file(const WindowStateCache& cache);

}  // namespace halvix::platform
