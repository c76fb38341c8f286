#include "core/ipc_request.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.hpp"
#include "core/call_args.hpp"
#include "core/percent.hpp"

namespace shell {

namespace {

Result<std::string> command_of(std::string_view url, std::string_view base_url) {
  if (!url.starts_with(base_url)) return fail("invalid bridge address: " + std::string(url));
  std::string_view rest = url.substr(base_url.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Command names are ASCII; a malformed escape is kept as written so the
  // grants refuse the name rather than the transport guessing.
  std::string command = percent_decode_lenient(rest);
  if (command.empty()) return fail("missing command name in " + std::string(url));
  return command;
}

const std::string* find_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == name) return &v;
  return nullptr;
}

// Compares in time that depends on the lengths only, so a page cannot learn
// the key a character at a time from how long a refusal takes.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Result<std::string> make_page_key() {
  unsigned char random[32];
  for (std::size_t got = 0; got < sizeof random;) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("no random bytes for the page key: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : random) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

std::optional<WebResponse> ipc_refuse_sender(std::string_view url, std::string_view base_url,
                                             const std::map<std::string, std::string>& headers, const IpcSender& sender,
                                             std::string_view page_key, std::string_view app_origin) {
  const std::string* key = find_header(headers, kPageKeyHeader);
  const std::string* origin = find_header(headers, "origin");
  // A blob: or about: document made by the page carries the app's origin in
  // its requests; only the document the shell served itself may use the
  // bridge. Until a new document is committed the old one is still running,
  // so both the committed address and the current one must be the app's.
  const bool admitted = sender.own_view && !page_key.empty() && key && same_key(*key, page_key) && origin &&
                        *origin == app_origin && is_app_document(sender.committed_uri, app_origin) &&
                        is_app_document(sender.current_uri, app_origin);
  if (admitted) return std::nullopt;
  auto command = command_of(url, base_url);
  return ipc_refusal(command ? "Command " + *command + " not allowed by ACL" : command.error(), app_origin);
}

Result<Invocation> ipc_invocation(std::string_view url, std::string_view base_url,
                                  const std::map<std::string, std::string>& headers, Bytes body,
                                  std::string_view app_origin, std::string_view window_label) {
  auto command = command_of(url, base_url);
  if (!command) return fail(command.error());
  Invocation call;
  call.command = std::move(*command);
  for (const auto& [name, value] : headers) call.headers[ascii_lower(name)] = value;
  // The key has done its work; no service sees it.
  call.headers.erase(std::string(kPageKeyHeader));
  call.body = std::move(body);
  if (auto args = read_call_args(call); !args) return fail(args.error());

  call.caller.window = std::string(window_label);
  call.caller.webview = std::string(window_label);
  if (auto it = call.headers.find("origin"); it != call.headers.end()) call.caller.origin = it->second;
  call.caller.local = call.caller.origin == app_origin;
  return call;
}

bool is_app_document(std::string_view document_uri, std::string_view app_origin) {
  if (!document_uri.starts_with(app_origin)) return false;
  const std::string_view rest = document_uri.substr(app_origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

WebResponse ipc_answer(bool ok, const Reply& reply, const std::string& failure, std::string_view app_origin) {
  if (!ok) return ipc_refusal(failure, app_origin);
  WebResponse r;
  if (const auto* bytes = std::get_if<Bytes>(&reply)) {
    r.content_type = "application/octet-stream";
    r.body = *bytes;
  } else {
    r.content_type = "application/json";
    const std::string text = std::get<Json>(reply).dump(-1, ' ', false, Json::error_handler_t::replace);
    r.body.assign(text.begin(), text.end());
  }
  r.headers = {{"Content-Type", r.content_type}, {"Access-Control-Allow-Origin", std::string(app_origin)}};
  return r;
}

WebResponse ipc_preflight(std::string_view app_origin) {
  WebResponse r;
  r.status = 204;
  r.content_type = "text/plain";
  r.headers = {{"Access-Control-Allow-Origin", std::string(app_origin)},
               {"Access-Control-Allow-Methods", "POST"},
               {"Access-Control-Allow-Headers", "*"}};
  return r;
}

WebResponse ipc_refusal(const std::string& text, std::string_view app_origin) {
  WebResponse r;
  r.status = 400;
  r.content_type = "text/plain; charset=utf-8";
  r.body.assign(text.begin(), text.end());
  r.headers = {{"Content-Type", r.content_type}, {"Access-Control-Allow-Origin", std::string(app_origin)}};
  return r;
}

}  // namespace shell
