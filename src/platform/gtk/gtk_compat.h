// GTK and WebKitGTK version differences, kept in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace halvix::platform::gtk_compat {

// The script message signal still hands over a WebKitJavascriptResult in the 4.1 API.
inline JSCValue* message_value(WebKitJavascriptResult* result) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return webkit_javascript_result_get_js_value(result);
#pragma GCC diagnostic pop
}

// Runs a script in the main frame without waiting for its result.
inline void run_script(WebKitWebView* view, const char* script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
#else
  webkit_web_view_run_javascript(view, script, nullptr, nullptr, nullptr);
#endif
}

inline bool is_display_capture(WebKitUserMediaPermissionRequest* request) {
#if WEBKIT_CHECK_VERSION(2, 34, 0)
  return webkit_user_media_permission_is_for_display_device(request);
#else
  (void)request;
  return false;
#endif
}

// Whether the display server tells clients where their windows are and lets them move them:
// Wayland does neither.
inline bool display_reports_positions(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return false;
#else
  (void)display;
#endif
  return true;
}

}  // namespace halvix::platform::gtk_compat
