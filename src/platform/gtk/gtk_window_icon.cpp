// The application's window icon as the desktop wants it: a list of sizes, made once and given to
// every window. A desktop picks the size it shows; the full image alone would put megabytes on
// every window.
#include "platform/context/icon_sizes.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {

GList* make_window_icons(const WindowIcon& icon) {
  // The sizes reduced at build time are constant data of the program: wrapped, not copied, and the
  // full image is never read. Without them they are reduced here, once.
  GBytes* owner = nullptr;
  if (icon.sizes.size() == window_icon_sizes_bytes()) {
    owner = g_bytes_new_static(icon.sizes.data(), icon.sizes.size());
  } else {
    const auto reduced = reduce_to_window_icon_sizes(icon.rgba, icon.width, icon.height);
    if (reduced.empty()) return nullptr;
    owner = g_bytes_new(reduced.data(), reduced.size());
  }
  GList* list = nullptr;
  std::size_t offset = 0;
  for (unsigned size : kWindowIconSizes) {
    const std::size_t length = std::size_t{size} * size * 4;
    GBytes* one = g_bytes_new_from_bytes(owner, offset, length);
    offset += length;
    list = g_list_append(list, gdk_pixbuf_new_from_bytes(one, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(size),
                                                         static_cast<int>(size), static_cast<int>(size) * 4));
    g_bytes_unref(one);
  }
  g_bytes_unref(owner);
  return list;
}

}  // namespace halvix::platform::gtk
