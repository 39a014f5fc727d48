/*
 * Shrinks a packed RGBA image to square sizes by area averaging. coverage splits each axis into
 * per-target lists of source indices with fractional weights. reduce_rgba pairs a row list with a
 * column list, so each source pixel contributes its overlapping area times its alpha. Colour
 * becomes the alpha-weighted mean and alpha the plain mean over the covered area.
 * reduce_to_window_icon_sizes repeats this for every listed size and concatenates the results.
 */
#include "platform/context/icon_sizes.h"

#include <algorithm>
#include <cmath>

namespace halvix::platform {
namespace {

// For each target index, the source indices it covers and how much of each (summing to from/to).
struct Tap {
  unsigned index;
  double weight;
};

// Target i spans source [i*scale, (i+1)*scale); for 5 source pixels to 2 targets, scale 2.5 gives
// target 0 the taps {0:1, 1:1, 2:0.5} and target 1 the taps {2:0.5, 3:1, 4:1}.
std::vector<std::vector<Tap>> coverage(unsigned from, unsigned to) {
  std::vector<std::vector<Tap>> taps(to);
  const double scale = static_cast<double>(from) / to;
  for (unsigned i = 0; i < to; ++i) {
    const double begin = i * scale, end = (i + 1) * scale;
    for (auto s = static_cast<unsigned>(begin); s < from && s < end; ++s) {
      const double w = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      if (w > 0) taps[i].push_back({s, w});
    }
  }
  return taps;
}

}  // namespace

std::vector<unsigned char> reduce_rgba(std::span<const unsigned char> rgba, unsigned width, unsigned height,
                                       unsigned size) {
  if (width == 0 || height == 0 || size == 0 || size > width || size > height ||
      rgba.size() != std::size_t{width} * height * 4)
    return {};
  const auto columns = coverage(width, size), rows = coverage(height, size);
  // Premultiplied sums of one target row, accumulated over the source rows it covers.
  std::vector<double> sums(std::size_t{size} * 4);
  std::vector<unsigned char> out(std::size_t{size} * size * 4);
  // Each target pixel's row and column weights multiply out to this area, so dividing by it turns
  // summed alpha into an average.
  const double area = (static_cast<double>(width) / size) * (static_cast<double>(height) / size);
  for (unsigned ty = 0; ty < size; ++ty) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (const Tap& row : rows[ty]) {
      const unsigned char* line = rgba.data() + std::size_t{row.index} * width * 4;
      for (unsigned tx = 0; tx < size; ++tx) {
        double* sum = &sums[std::size_t{tx} * 4];
        for (const Tap& column : columns[tx]) {
          const unsigned char* p = line + std::size_t{column.index} * 4;
          const double w = row.weight * column.weight, a = p[3] * w;
          sum[0] += p[0] * a;
          sum[1] += p[1] * a;
          sum[2] += p[2] * a;
          sum[3] += a;
        }
      }
    }
    for (unsigned tx = 0; tx < size; ++tx) {
      const double* sum = &sums[std::size_t{tx} * 4];
      unsigned char* q = &out[(std::size_t{ty} * size + tx) * 4];
      // Worked case, 2x1 to 1x1 with opaque red beside fully transparent blue: area is 2 and
      // sum[3] is 255, so the colour stays (255,0,0) and alpha is 255/2, rounded to 128.
      const double alpha = sum[3] / area;
      for (int c = 0; c < 3; ++c)
        q[c] = sum[3] > 0 ? static_cast<unsigned char>(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L)) : 0;
      q[3] = static_cast<unsigned char>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return out;
}

std::vector<unsigned char> reduce_to_window_icon_sizes(std::span<const unsigned char> rgba, unsigned width,
                                                       unsigned height) {
  std::vector<unsigned char> all;
  all.reserve(window_icon_sizes_bytes());
  for (unsigned size : kWindowIconSizes) {
    auto one = reduce_rgba(rgba, width, height, size);
    // One failed size empties the whole result, so a source narrower or shorter than 256 yields
    // nothing.
    if (one.empty()) return {};
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

}  // namespace halvix::platform
