// A window's loads as WebKit reports them: the committed document, and each finished load. The
// view's own address is no guide to the document: it jumps to a pending load's target at once.
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

std::string view_address(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  if (event == WEBKIT_LOAD_FINISHED) {  // also reached after a failed load
    check_same_document(r);  // a history change made while loading
    auto finished = r.hooks.load_finished;
    if (finished) finished();
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED || !r.alive()) return;
  r.document.commit(view_address(view));
  auto hook = r.hooks.document_committed;
  if (hook) hook(r.document.address());
}

// An address change with no load behind it is a same-document navigation. Whether a load is
// behind it is known only once WebKit has finished its update, so the check waits for the loop.
void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data) { check_same_document(*static_cast<WindowRecord*>(data)); }

}  // namespace

void check_same_document(WindowRecord& r) {
  if (r.same_document_check_queued) return;
  auto record = r.backend->find_record(&r);
  if (!record) return;
  r.same_document_check_queued = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto rec = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
        if (!rec) return G_SOURCE_REMOVE;
        rec->same_document_check_queued = false;
        if (rec->alive() && !webkit_web_view_is_loading(rec->view)) rec->document.same_document(view_address(rec->view));
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowRecord>(record), [](gpointer data) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); });
}

void watch_document(WindowRecord& r) {
  g_signal_connect(r.view, "load-changed", G_CALLBACK(on_load_changed), &r);
  g_signal_connect(r.view, "notify::uri", G_CALLBACK(on_uri_changed), &r);
}

bool document_may_be_replaced(const WindowRecord& r) { return r.document.replacing(view_address(r.view)); }

}  // namespace halvix::platform::gtk
