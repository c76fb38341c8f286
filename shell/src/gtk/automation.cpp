/*
 * In the automation build, lets WebDriver sessions start on the web context, tells each the
 * package's name and version, and hands it the window's existing web view instead of a new one;
 * the other build's allow_automation does nothing.
 */
#include "gtk/automation.hpp"

#include "core/glib_handles.hpp"

namespace shell {

#ifdef SHELL_AUTOMATION

namespace {

// Holds references only, so the package and window state must stay alive as long as the context's
// signal connection does.
struct AutomationTarget {
  const PackageInfo& package;
  const WindowState& window;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  GlibHandle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), target->package.name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(target->package.major),
                                      static_cast<guint64>(target->package.minor),
                                      static_cast<guint64>(target->package.patch));
  webkit_automation_session_set_application_info(session, info.get());
  // Answers every request for a view with the window's one view, which is null after the window is
  // destroyed.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<AutomationTarget*>(d)->window.view;
                   }),
                   target);
}

}  // namespace

void allow_automation(WebKitWebContext* context, const PackageInfo& package, const WindowState& window) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The heap target belongs to this connection and is deleted when it is disconnected or the
  // context finalised.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(&on_automation_started), new AutomationTarget{package, window},
      +[](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); }, GConnectFlags(0));
}

#else

void allow_automation(WebKitWebContext*, const PackageInfo&, const WindowState&) {}

#endif

}  // namespace shell
