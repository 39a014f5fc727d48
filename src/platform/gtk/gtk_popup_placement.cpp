// A page-requested window position, kept inside the work area of the monitor it points at (or
// the nearest one), so that a popup can never open where the user cannot see or close it.
#include "platform/core/placement.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {

void move_within_work_area(GtkWindow* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  if (!monitor) return;  // no monitor to place it on: the window system's own placement stands
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  auto placed = place_inside({area.x, area.y, area.width, area.height}, width, height, {x, y});
  gtk_window_move(window, static_cast<int>(placed.x), static_cast<int>(placed.y));
}

}  // namespace halvix::platform::gtk
