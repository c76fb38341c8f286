#pragma once
// The automation build: a WebDriver session may drive the window. The
// product is built without it (SHELL_AUTOMATION undefined) and allows none.
#include <webkit2/webkit2.h>

#include "gtk/window.hpp"
#include "shell/context.hpp"

namespace shell {

// Lets sessions start on `context`: each is told the application's name and
// version and gets the window's one web view as its own. Does nothing in the
// product build. `window` outlives the context.
void allow_automation(WebKitWebContext* context, const PackageInfo& package, const WindowState& window);

}  // namespace shell
