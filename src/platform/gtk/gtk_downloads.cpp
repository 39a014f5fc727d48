// Nothing is ever saved to disk behind the user's back: responses that a view would not show
// (attachments, types it cannot display) are refused in every frame, and any download that
// starts anyway (a download link, a script) is cancelled before it has a destination.
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  char* disposition = nullptr;
  gboolean parsed = soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
  bool attachment = parsed && disposition && g_ascii_strcasecmp(disposition, "inline") != 0;
  g_free(disposition);
  // A header that does not parse still names a download for some engines: refused as well.
  return attachment || (!parsed && soup_message_headers_get_one(headers, "Content-Disposition"));
}

gboolean on_response_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
      !is_attachment(webkit_response_policy_decision_get_response(response_decision)))
    return FALSE;  // shown in the view as usual
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

void refuse_downloads(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_response_policy), nullptr);
}

void cancel_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace halvix::platform::gtk
