// Permission requests of a web view: capture devices through the window's hook, all else denied.
// The hook judges the committed document; while a load may replace it, every request is denied.
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

PermissionAnswer ask(const WindowRecord& record, PermissionKind kind) {
  auto hook = record.hooks.permission;
  return hook ? hook(kind) : PermissionAnswer::Default;
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  if (response == GTK_RESPONSE_YES)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // drops the dialog's reference to the request
}

// The system's own answer: the user decides. The dialog keeps the request alive until then; a
// request whose dialog goes away unanswered is denied by WebKit when its last reference drops.
void ask_user(WindowRecord& record, WebKitPermissionRequest* request, bool microphone, bool camera) {
  const char* what = microphone && camera ? "your camera and microphone"
                     : camera             ? "your camera"
                     : microphone         ? "your microphone"
                                          : "a capture device";
  GtkWidget* dialog = gtk_message_dialog_new(record.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "Allow this page to use %s?", what);
  g_object_set_data_full(G_OBJECT(dialog), "halvix-request", g_object_ref(request), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_widget_show(dialog);
}

}  // namespace

void handle_permission_request(WindowRecord& record, WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || !record.alive()) {
    webkit_permission_request_deny(request);
    return;
  }
  // The page that asks may be on its way out: nothing is granted to a document being replaced.
  if (document_may_be_replaced(record)) {
    webkit_permission_request_deny(request);
    return;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  bool microphone = webkit_user_media_permission_is_for_audio_device(media);
  bool camera = webkit_user_media_permission_is_for_video_device(media);
  PermissionAnswer answer;
  if (gtk_compat::is_display_capture(media) || (!microphone && !camera)) {
    microphone = camera = false;
    answer = ask(record, kPermissionOtherCapture);
  } else if (microphone && camera) {
    // Asked as two calls, microphone first; one deny denies, two allows allow, else the user decides.
    PermissionAnswer mic = ask(record, kPermissionMicrophone);
    PermissionAnswer cam = ask(record, kPermissionCamera);
    if (mic == PermissionAnswer::Deny || cam == PermissionAnswer::Deny)
      answer = PermissionAnswer::Deny;
    else if (mic == PermissionAnswer::Allow && cam == PermissionAnswer::Allow)
      answer = PermissionAnswer::Allow;
    else
      answer = PermissionAnswer::Default;
  } else {
    answer = ask(record, microphone ? kPermissionMicrophone : kPermissionCamera);
  }

  switch (answer) {
    case PermissionAnswer::Allow: webkit_permission_request_allow(request); break;
    case PermissionAnswer::Deny: webkit_permission_request_deny(request); break;
    case PermissionAnswer::Default:
      if (record.alive())
        ask_user(record, request, microphone, camera);
      else
        webkit_permission_request_deny(request);
      break;
  }
}

}  // namespace halvix::platform::gtk
