/*
 * Keeps web views from saving files through two hooks. refuse_downloads cancels each download of a
 * context as it starts, and arms a decide-destination handler that cancels again should a
 * destination still be asked for. refuse_download_responses ignores any response that WebKit would
 * turn into a download.
 */
#include "host/gtk/download_policy.h"

#include <libsoup/soup.h>

namespace host::gtk {
namespace {

// Whatever asks for a destination after all (a download cancelled too late) gets none.
gboolean on_decide_destination(WebKitDownload* download, const gchar*, gpointer) {
  webkit_download_cancel(download);
  // Returning TRUE stops other handlers, so no default destination is chosen.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Connected before cancelling, so a destination request arriving after the cancel is still
  // caught.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  // No headers or no Content-Disposition means not an attachment. The comparison ignores case, so
  // "Attachment; filename=x", which parses to "Attachment", counts.
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
    return false;
  bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

gboolean on_decide_policy(WebKitWebView*,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // A response is shown only when WebKit can display its type and it is not an attachment.
  // Anything else would become a download, so it is ignored.
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
      !is_attachment(webkit_response_policy_decision_get_response(response_decision)))
    return FALSE;  // the default decision: shown
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void refuse_download_responses(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace host::gtk
