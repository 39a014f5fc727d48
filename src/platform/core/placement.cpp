// Keeping a window inside a screen area.
#include "platform/core/placement.h"

#include <algorithm>

namespace halvix::platform {
namespace {

// The last start that keeps the far edge inside is start + extent - size. For example, with start
// 0, extent 1920 and size 800, last is 1120, so a wanted 1500 becomes 1120 and a wanted -50
// becomes 0.
std::int64_t place_on_axis(std::int64_t start, std::int64_t extent, std::int64_t size, std::int64_t wanted) {
  const std::int64_t last = start + extent - size;
  // A window wider than the area makes last fall below start, and std::clamp needs its low bound
  // at most its high bound, so the near edge is returned directly.
  if (last < start) return start;
  return std::clamp(wanted, start, last);
}

}  // namespace

ScreenPoint place_inside(const ScreenArea& area, std::int64_t width, std::int64_t height, ScreenPoint wanted) {
  return {place_on_axis(area.x, area.width, width, wanted.x), place_on_axis(area.y, area.height, height, wanted.y)};
}

}  // namespace halvix::platform
