// A view's first frame painted without compositing, and composited painting once that frame is on screen.
//
// Without compositing the web process paints into a shared bitmap and sends it over in an update, which queues a
// redraw of the view. The page's first paint entry comes with the rendering update that painted, but its message
// can still overtake that update's frame: the message is sent two rendering updates later, and compositing starts
// after the next paint of the window has reached the display server. Switching earlier (say on load-finished,
// which lands within a millisecond of the first paint) can reach the web process before it painted: the window
// then stays blank until the first composited frame, some 700 ms later. A page that never paints contentfully,
// or a hidden window, sends nothing: deadlines end the wait.
#include <chrono>

#include "platform/core/compositing_choice.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

constexpr char kSwitchKey[] = "halvix-compositing-switch";
// Out of the page's sight: its own scripts never see the handler.
constexpr char kWorld[] = "halvix-first-frame";
constexpr char kHandler[] = "firstFrame";
constexpr char kScript[] = R"JS((function () {
  if (!window.PerformanceObserver) return;
  try {
    new PerformanceObserver(function (list, observer) {
      observer.disconnect();
      // The frame that painted has gone out once two more rendering updates began.
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { window.webkit.messageHandlers.firstFrame.postMessage(0); });
      });
    }).observe({ type: "paint", buffered: true });
  } catch (e) {}
})();)JS";

struct CompositingSwitch {
  WebKitWebView* view = nullptr;  // owns this
  WebKitUserContentManager* content = nullptr;
  WebKitUserScript* script = nullptr;
  gulong message_handler = 0;
  gulong load_handler = 0;
  gulong paint_handler = 0;
  GdkFrameClock* clock = nullptr;
  guint at_latest = 0;
  guint after_load = 0;

  CompositingSwitch() = default;
  CompositingSwitch(const CompositingSwitch&) = delete;
  CompositingSwitch& operator=(const CompositingSwitch&) = delete;

  ~CompositingSwitch() {
    if (at_latest) g_source_remove(at_latest);
    if (after_load) g_source_remove(after_load);
    if (paint_handler) g_signal_handler_disconnect(clock, paint_handler);
    if (clock) g_object_unref(clock);
    // Gone already when the view's end frees this.
    if (load_handler && g_signal_handler_is_connected(view, load_handler)) g_signal_handler_disconnect(view, load_handler);
    if (message_handler) g_signal_handler_disconnect(content, message_handler);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content, kHandler, kWorld);
    webkit_user_content_manager_remove_script(content, script);
    webkit_user_script_unref(script);
    g_object_unref(content);
  }
};

guint milliseconds(std::chrono::milliseconds span) { return static_cast<guint>(span.count()); }

// Ends the watch: the switch is gone afterwards.
void start_compositing(CompositingSwitch& watch) {
  WebKitWebView* view = watch.view;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // WebKit takes the new policy up when it next updates the page's style, which a still page may never do: a user
  // style sheet that matches nothing, added and taken away, has it restyle the page once (the page's own scripts
  // see no change).
  WebKitUserStyleSheet* restyle = webkit_user_style_sheet_new("halvix-restyle {}", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(watch.content, restyle);
  webkit_user_content_manager_remove_style_sheet(watch.content, restyle);
  webkit_user_style_sheet_unref(restyle);
  g_object_set_data(G_OBJECT(view), kSwitchKey, nullptr);
}

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto& watch = *static_cast<CompositingSwitch*>(data);
  // Drawn is not yet shown: the display server has the frame once it answered.
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(watch.view)));
  start_compositing(watch);
}

void on_first_frame_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& watch = *static_cast<CompositingSwitch*>(data);
  if (watch.clock) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(watch.view));
  // A view that is not on screen shows no frame to keep.
  if (!clock || !gtk_widget_get_mapped(GTK_WIDGET(watch.view))) {
    start_compositing(watch);
    return;
  }
  // The update that brought the frame has queued the view's redraw by now: it is on screen after the next paint.
  watch.clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  watch.paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &watch);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

gboolean on_deadline(gpointer data) {
  auto& watch = *static_cast<CompositingSwitch*>(data);
  // Its source ends with this call.
  watch.at_latest = 0;
  watch.after_load = 0;
  start_compositing(watch);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& watch = *static_cast<CompositingSwitch*>(data);
  if (event != WEBKIT_LOAD_FINISHED || watch.after_load) return;
  watch.after_load = g_timeout_add(milliseconds(kCompositingAfterLoadAtLatest), on_deadline, &watch);
  if (watch.at_latest) g_source_remove(watch.at_latest);
  watch.at_latest = 0;
}

}  // namespace

void paint_first_frame_without_compositing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void composite_after_first_frame(WebKitWebView* view, WebKitUserContentManager* content) {
  auto* watch = new CompositingSwitch;
  watch->view = view;
  watch->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  watch->script = webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, watch->script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  watch->message_handler = g_signal_connect(content, "script-message-received::firstFrame",
                                            G_CALLBACK(on_first_frame_painted), watch);
  watch->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
  watch->at_latest = g_timeout_add(milliseconds(kCompositingAtLatest), on_deadline, watch);
  g_object_set_data_full(G_OBJECT(view), kSwitchKey, watch,
                         [](gpointer data) { delete static_cast<CompositingSwitch*>(data); });
}

}  // namespace halvix::platform::gtk
