// The window icon in the sizes desktops show, reduced from the full image by area averaging.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace halvix::platform {

// Largest first: the order window managers receive them in.
inline constexpr std::array<unsigned, 6> kWindowIconSizes = {256, 128, 64, 48, 32, 16};

// Bytes of all kWindowIconSizes images, RGBA, one after the other.
constexpr std::size_t window_icon_sizes_bytes() {
  std::size_t total = 0;
  for (unsigned s : kWindowIconSizes) total += std::size_t{s} * s * 4;
  return total;
}

// An RGBA image (width x height, rows packed) reduced to size x size: each target pixel is the
// average of the source area it covers, weighted by coverage and alpha, so transparent pixels lend
// no colour to an edge. Empty when the input does not hold width x height pixels or size exceeds it.
std::vector<unsigned char> reduce_rgba(std::span<const unsigned char> rgba, unsigned width, unsigned height,
                                       unsigned size);

// All kWindowIconSizes reductions, concatenated (empty on bad input).
std::vector<unsigned char> reduce_to_window_icon_sizes(std::span<const unsigned char> rgba, unsigned width,
                                                       unsigned height);

}  // namespace halvix::platform
