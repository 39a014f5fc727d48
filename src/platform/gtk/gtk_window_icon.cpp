// The application's window icon as the desktop wants it: a list of sizes from the embedded RGBA
// image, made once and given to every window.
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {

GList* make_window_icons(const WindowIcon& icon) {
  const std::size_t expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return nullptr;
  // The pixels are constant data of the program: wrapped, not copied.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  // A desktop picks the size it shows; a full-size image alone would put megabytes on every window.
  // Bilinear reduction averages the covered area: a few milliseconds where HYPER takes several times that.
  GList* list = nullptr;
  GdkPixbuf* from = GDK_PIXBUF(g_object_ref(full));
  for (int size : {256, 128, 64, 48, 32, 16}) {
    if (size > static_cast<int>(icon.width) || size > static_cast<int>(icon.height)) continue;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_BILINEAR);
    if (!scaled) continue;
    list = g_list_append(list, scaled);
    g_object_unref(from);
    from = GDK_PIXBUF(g_object_ref(scaled));  // each size from the one above keeps the scaling cheap
  }
  g_object_unref(from);
  g_object_unref(full);
  return list;
}

}  // namespace halvix::platform::gtk
