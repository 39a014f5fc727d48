// The smallest WebKitGTK program: one 1440x900 window with a web view on argv[1]; the start-up baseline.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench_minimal_webview URL\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = reinterpret_cast<GtkWindow*>(window);
  gtk_window_set_title(gtk_window, "bench_minimal_webview");
  gtk_window_set_default_size(gtk_window, 1440, 900);
  // Sandboxed like the shell's web content, so the baseline pays the same launch cost.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(reinterpret_cast<GtkContainer*>(window), view);
  g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(on_destroy), nullptr);
  webkit_web_view_load_uri(reinterpret_cast<WebKitWebView*>(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
