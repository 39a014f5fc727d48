// Where a window may go so that the user can see all of it and reach its close button.
#pragma once

#include <cstdint>

namespace halvix::platform {

struct ScreenArea {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct ScreenPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The position nearest to `wanted` at which a window of that size lies wholly inside the area.
// On an axis where the window is larger than the area it starts at the area's edge, so that its
// top left (title bar, close button) stays visible.
ScreenPoint place_inside(const ScreenArea& area, std::int64_t width, std::int64_t height, ScreenPoint wanted);

}  // namespace halvix::platform
