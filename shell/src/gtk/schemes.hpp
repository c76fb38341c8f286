#pragma once
// The two URL schemes of the window's web context: the app scheme answers
// every page request from the embedded web files, the bridge scheme carries
// the page's calls to the bridge and their answers back.
#include <webkit2/webkit2.h>

#include "core/runtime.hpp"
#include "gtk/window.hpp"

namespace shell {

// Registers both schemes on `context`. `runtime` and `window` outlive it.
void serve_schemes(WebKitWebContext* context, Runtime& runtime, const WindowState& window);

}  // namespace shell
