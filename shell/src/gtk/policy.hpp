#pragma once
// What the web view may navigate to.
#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// The window only ever shows the app's own pages (under `origin`): a file
// dropped on the view or a stray link must not replace the document with a
// foreign page, and no page opens a window of its own.
void keep_to_app_pages(WebKitWebView* view, const std::string& origin);

}  // namespace shell
