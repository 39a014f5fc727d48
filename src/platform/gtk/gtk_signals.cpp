// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C, a closed terminal) end the application the
// way Quit does. GLib turns the signals into main-loop sources, so the exit runs on the main
// thread and never inside a signal handler.
#include <csignal>

#include <glib-unix.h>

#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {

std::vector<guint> watch_exit_signals(GtkBackend& backend) {
  std::vector<guint> sources;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    sources.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<GtkBackend*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;  // a second signal while exiting changes nothing
        },
        &backend));
  }
  return sources;
}

void unwatch_exit_signals(std::vector<guint>& sources) {
  for (guint id : sources) g_source_remove(id);
  sources.clear();
}

}  // namespace halvix::platform::gtk
