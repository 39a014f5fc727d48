// The application's window icon as the desktop wants it: a list of sizes, made once and given to
// every window. A desktop picks the size it shows; the full image alone would put megabytes on
// every window.
#include <vector>

#include "platform/context/icon_sizes.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {

GList* make_window_icons(const WindowIcon& icon) {
  // The sizes reduced at build time are constant data of the program: wrapped, not copied, and the
  // full image is never read. Without them they are reduced here, once.
  std::span<const unsigned char> sizes = icon.sizes;
  GBytes* owner = nullptr;
  if (sizes.size() != window_icon_sizes_bytes()) {
    auto* reduced = new std::vector<unsigned char>(reduce_to_window_icon_sizes(icon.rgba, icon.width, icon.height));
    if (reduced->empty()) {
      delete reduced;
      return nullptr;
    }
    sizes = *reduced;
    owner = g_bytes_new_with_free_func(reduced->data(), reduced->size(),
                                       [](gpointer v) { delete static_cast<std::vector<unsigned char>*>(v); }, reduced);
  } else {
    owner = g_bytes_new_static(sizes.data(), sizes.size());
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
