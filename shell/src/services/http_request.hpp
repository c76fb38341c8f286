#pragma once
// The request form of the HTTP service: what `fetch` is asked to send, as
// the page states it in the call's `clientConfig` argument.
#include <optional>
#include <string>

#include "core/url_scope.hpp"
#include "http_headers.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

struct RequestConfig {
  std::string method = "GET";
  ParsedUrl url;
  CurlUrl curl_url;  // what libcurl connects to: the URL the scope admitted
  HeaderList headers;
  Bytes body;
  bool has_body = false;
  std::optional<long> max_redirections;
  std::optional<long> connect_timeout_ms;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::string origin;
};

// Reads `clientConfig`: method, url, headers (a list of name and value
// pairs), data (bytes, or a list of byte values), maxRedirections,
// connectTimeout and danger. The URL is parsed but not yet admitted, and
// curl_url and origin are left for the caller.
Result<RequestConfig> read_request_config(const Json& args);

}  // namespace shell
