/*
 * Ignores any policy decision whose document request has a scheme in the view's refused list. A
 * decide-policy handler looks up the request's scheme in a heap-held list that belongs to its
 * connection and is freed with it.
 */
#include "host/gtk/navigation_policy.h"

#include <algorithm>
#include <utility>

namespace host::gtk {
namespace {

using Schemes = std::vector<std::string>;

// Navigation and new-window decisions carry the navigation action's request, and a response
// decision carries its own. Any other type yields null.
WebKitURIRequest* document_request(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return webkit_navigation_action_get_request(
          webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  return nullptr;
}

gboolean on_decide_policy(WebKitWebView*,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer data) {
  WebKitURIRequest* request = document_request(decision, type);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  // With no request, no URI or no parsable scheme, the decision is left to the default.
  if (!scheme)
    return FALSE;
  const auto& refused = *static_cast<const Schemes*>(data);
  if (std::ranges::find(refused, scheme) == refused.end())
    return FALSE;  // the default decision
  webkit_policy_decision_ignore(decision);
  // Returning TRUE ends the emission, so no later decide-policy handler sees this decision.
  return TRUE;
}

}  // namespace

void refuse_documents_of(WebKitWebView* view, std::vector<std::string> schemes) {
  // An empty list connects nothing and allocates nothing.
  if (schemes.empty())
    return;
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), new Schemes(std::move(schemes)),
      [](gpointer data, GClosure*) { delete static_cast<Schemes*>(data); }, GConnectFlags(0));
}

}  // namespace host::gtk
