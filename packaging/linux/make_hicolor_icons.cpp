// Build tool: the edition's icon in the icon theme's sizes, as PNG files, reduced by the same area
// averaging as the window icon.
// Usage: make_hicolor_icons INPUT.rgba WIDTH HEIGHT THEME_FOLDER NAME SIZE...
// writes THEME_FOLDER/<size>x<size>/apps/NAME.png for each SIZE.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/context/icon_sizes.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s INPUT.rgba WIDTH HEIGHT THEME_FOLDER NAME SIZE...\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The whole file is read unchecked; reduce_rgba rejects a length that is not width × height × 4
  // by returning nothing.
  const std::vector<unsigned char> rgba{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto width = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const std::filesystem::path theme = argv[4];
  const std::string name = argv[5];
  // Sizes are handled one at a time, and the first failure returns 1, leaving the PNGs already
  // written in place.
  for (int i = 6; i < argc; ++i) {
    const auto size = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10));
    const auto pixels = halvix::platform::reduce_rgba(rgba, width, height, size);
    if (pixels.empty()) {
      std::fprintf(stderr, "%s: not a %ux%u RGBA image, or %s is no size below that\n", argv[1], width, height, argv[i]);
      return 1;
    }
    const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
    const auto folder = theme / dimension / "apps";
    std::error_code ec;
    // The error is ignored here; a folder that could not be made shows up as a failed save.
    std::filesystem::create_directories(folder, ec);
    const auto file = (folder / (name + ".png")).string();
    // Tightly packed 8-bit RGBA with alpha gives a row stride of size × 4, e.g. 256 × 4 = 1024
    // bytes. With no destroy callback, the pixbuf borrows `pixels`, which outlives it until the
    // unref below.
    GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(size),
                                                static_cast<int>(size), static_cast<int>(size) * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error ? error->message : "cannot write");
      // gdk_pixbuf_save sets the error only on some failures, so it is freed only when present.
      if (error) g_error_free(error);
      return 1;
    }
  }
  return 0;
}
