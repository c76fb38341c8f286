#include "core/ipc_request.hpp"
#include "core/ascii.hpp"
#include "core/percent.hpp"
#include "core/call_args.hpp"

namespace shell {

Result<Invocation> ipc_invocation(std::string_view url, std::string_view base_url,
                                  const std::map<std::string, std::string>& headers, Bytes body,
                                  std::string_view app_origin, std::string_view window_label) {
  if (!url.starts_with(base_url)) return fail("invalid bridge address: " + std::string(url));
  std::string_view rest = url.substr(base_url.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  Invocation call;
  // Command names are ASCII; a malformed escape is kept as written so the
  // grants refuse the name rather than the transport guessing.
  call.command = percent_decode_lenient(rest);
  if (call.command.empty()) return fail("missing command name in " + std::string(url));
  for (const auto& [name, value] : headers) call.headers[ascii_lower(name)] = value;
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
