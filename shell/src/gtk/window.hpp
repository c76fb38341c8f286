#pragma once
// The one window: a GTK window with the application menu above the web view
// that shows the app's pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/context.hpp"

namespace shell {

// The window as the rest of the backend sees it while the loop runs.
struct WindowState {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The label of the one window: the grants are bound to it.
  std::string label;
  // The address of the document the view last committed to.
  std::string committed_uri;
  // The key that the bridge's sending script puts on every call.
  std::string page_key;
};

// The script world of the bridge's sending script.
inline constexpr const char* kSenderWorld = "shell-bridge-sender";

// A web view on `context` set up from `record`, with `page_script` injected
// into the page's world and `sender_script` into a world of its own, both in
// the top frame of every page under `origin`.
WebKitWebView* create_web_view(WebKitWebContext* context, const WindowRecord& record, const std::string& page_script,
                               const std::string& sender_script, const std::string& origin);

// A top-level window for `record` holding the menu bar above `view`; nothing
// is shown yet.
GtkWidget* create_window(const WindowRecord& record, const ApplicationContext& app, WebKitWebView* view);

}  // namespace shell
