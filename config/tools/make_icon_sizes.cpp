// Build tool: the window icon's smaller sizes, reduced once here instead of at every start.
// Usage: make_icon_sizes INPUT.rgba WIDTH HEIGHT OUTPUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/context/icon_sizes.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s INPUT.rgba WIDTH HEIGHT OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> rgba;
  for (char c; in.get(c);) rgba.push_back(static_cast<unsigned char>(c));
  if (!in.eof()) return 1;
  const auto width = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  auto sizes = halvix::platform::reduce_to_window_icon_sizes(rgba, width, height);
  if (sizes.empty()) {
    std::fprintf(stderr, "%s: not a %ux%u RGBA image\n", argv[1], width, height);
    return 1;
  }
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(sizes.data()), static_cast<std::streamsize>(sizes.size()));
  return out.good() ? 0 : 1;
}
