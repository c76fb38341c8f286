#pragma once
// The bridge transport's two ends as pure functions: a request of the page
// becomes an Invocation, a settled call becomes the answer the page reads.
#include <map>
#include <optional>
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

// The header that carries the page key (see make_page_key).
inline constexpr std::string_view kPageKeyHeader = "x-ipc-key";

// A new page key: 32 random bytes as hexadecimal text, made once per window.
// The backend gives it only to the bridge's sending script, which runs in a
// script world of its own in the top frame of the app's pages; page scripts,
// of the top frame or of any child frame, run in the page's world and cannot
// read it. A request that carries it was therefore built by that script.
Result<std::string> make_page_key();

// What the backend knows of a bridge request's sender before its body is read.
struct IpcSender {
  bool own_view = false;           // the request came from the window's own web view
  std::string_view committed_uri;  // the document that view last committed to
  std::string_view current_uri;    // the address that view shows now
};

// Judges a request before its body is touched: nothing when it was sent by
// the bridge script of the app's own top document, else the answer that
// refuses it. Only such a request's body is ever read; see the backend for
// why that matters. `headers` by their names as sent.
std::optional<WebResponse> ipc_refuse_sender(std::string_view url, std::string_view base_url,
                                             const std::map<std::string, std::string>& headers, const IpcSender& sender,
                                             std::string_view page_key, std::string_view app_origin);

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
