/*
 * Switches a web view's hardware acceleration policy by the scheme of each top-level navigation.
 * Pages of the local scheme get NEVER, and every other address gets the policy the view had when
 * draw_local_pages_without_compositing ran. The entry point records that policy in a heap
 * Policies, applies it once for the first page, then hooks decide-policy. The Policies lives as
 * long as that signal connection.
 */
#include "host/gtk/compositing_policy.h"

#include <utility>

namespace host::gtk {
namespace {

// remote is the view's policy as captured before any change, and is restored for every non-local
// page.
struct Policies {
  std::string local_scheme;
  WebKitHardwareAccelerationPolicy remote;
};

void apply(WebKitWebView* view, const char* uri, const Policies& policies) {
  // A null URI, or one g_uri_peek_scheme cannot parse, counts as not local.
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  const bool local = scheme && policies.local_scheme == scheme;
  const WebKitHardwareAccelerationPolicy wanted =
      local ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : policies.remote;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The policy is set only on a change, so a run of navigations among pages of one kind leaves the
  // settings untouched.
  if (webkit_settings_get_hardware_acceleration_policy(settings) != wanted)
    webkit_settings_set_hardware_acceleration_policy(settings, wanted);
}

// Set before a top-level navigation goes on, so that the page's web process starts with it.
gboolean on_decide_policy(WebKitWebView* view,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  apply(view, request ? webkit_uri_request_get_uri(request) : nullptr,
        *static_cast<const Policies*>(data));
  return FALSE;  // the decision itself is left to the other handlers
}

}  // namespace

void draw_local_pages_without_compositing(WebKitWebView* view,
                                          std::string local_scheme,
                                          const std::string& first_page) {
  // Freed by the destroy notify of the decide-policy connection below, so it lives exactly as long
  // as the view keeps that handler.
  auto* policies = new Policies{
      std::move(local_scheme),
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view))};
  // The first page's process may start before its navigation is decided.
  const bool local_path = first_page.find("://") == std::string::npos;
  apply(view, local_path ? (policies->local_scheme + "://").c_str() : first_page.c_str(),
        *policies);
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), policies,
      [](gpointer data, GClosure*) { delete static_cast<Policies*>(data); }, GConnectFlags(0));
}

}  // namespace host::gtk
