/*
 * Decides each navigation of the web view on its own. New-window requests are always dropped,
 * navigations are allowed only to the app's documents and to about: or blob: addresses, and every
 * other kind of decision goes to WebKit's default handling. The origin is copied to the heap once
 * per connection and freed with the handler.
 */
#include "gtk/policy.hpp"

#include "core/ipc_request.hpp"

namespace shell {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const std::string& origin = *static_cast<const std::string*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE hands the decision to WebKit's default handling, for example for response decisions.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A null URI falls through and is ignored.
  if (uri && (is_app_document(uri, origin) || g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "blob:")))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void keep_to_app_pages(WebKitWebView* view, const std::string& origin) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(&on_decide_policy), new std::string(origin),
      +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

}  // namespace shell
