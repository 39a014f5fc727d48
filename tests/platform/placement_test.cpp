// Keeping a window inside a screen area: a page may ask for any position, the user must still see it.
#include <gtest/gtest.h>

#include "platform/core/placement.h"

namespace halvix::platform {
namespace {

TEST(Placement, WindowEndsUpWhollyInsideTheArea) {
  struct Case {
    const char* name;
    ScreenArea area;
    std::int64_t width, height;
    ScreenPoint wanted, placed;
  };
  const ScreenArea desk{0, 0, 1920, 1080};
  const ScreenArea second{1920, 24, 1280, 976};  // a monitor right of the first, below a top panel
  const Case cases[] = {
      {"inside stays", desk, 520, 680, {210, 130}, {210, 130}},
      {"far up and left", desk, 520, 680, {-5000, -5000}, {0, 0}},
      {"far right and down, no wrap", desk, 520, 680, {50000, 70000}, {1400, 400}},
      {"overlapping the right edge", desk, 520, 680, {1500, 10}, {1400, 10}},
      {"exactly fits at the corner", desk, 520, 680, {1400, 400}, {1400, 400}},
      {"larger than the area", desk, 2500, 1200, {300, 300}, {0, 0}},
      {"offset area", second, 520, 680, {0, 0}, {1920, 24}},
      {"offset area, beyond", second, 520, 680, {9000, 9000}, {2680, 320}},
      {"64-bit extremes", desk, 520, 680, {INT64_MIN / 2, INT64_MAX / 2}, {0, 400}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_inside(c.area, c.width, c.height, c.wanted), c.placed) << c.name;
}

}  // namespace
}  // namespace halvix::platform
