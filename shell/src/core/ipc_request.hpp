#pragma once
// The bridge transport's two ends as pure functions: a request of the page
// becomes an Invocation, a settled call becomes the answer the page reads.
#include <map>
#include <string>
#include <string_view>

#include "core/web_files.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// The scheme the page's bridge object sends every call to, and the address
// that a command name is appended to.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcBaseUrl = "ipc://localhost/";

// `url` is the full request address (ipc://localhost/<command>), `headers`
// the request headers by their names as sent. The caller is the window (and
// its web view) labelled `window_label`, so the grants see the label of the
// window that really sent the call; its origin is the request's Origin header.
Result<Invocation> ipc_invocation(std::string_view url, std::string_view base_url,
                                  const std::map<std::string, std::string>& headers, Bytes body,
                                  std::string_view app_origin, std::string_view window_label);

// True when `document_uri`, the address of the document a web view shows, is
// a page of the built-in web document: under `app_origin` itself, not a blob:
// or about: document that merely inherits its origin.
bool is_app_document(std::string_view document_uri, std::string_view app_origin);

// The answer to a settled call, carrying Access-Control-Allow-Origin: app_origin.
WebResponse ipc_answer(bool ok, const Reply& reply, const std::string& failure, std::string_view app_origin);

// The answer to a CORS preflight (an OPTIONS request) of the bridge scheme.
WebResponse ipc_preflight(std::string_view app_origin);

// The answer to a request the transport itself refuses (bad JSON, bad address).
WebResponse ipc_refusal(const std::string& text, std::string_view app_origin);

}  // namespace shell
