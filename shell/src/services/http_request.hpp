#pragma once
// The request form of the HTTP service: what `fetch` is asked to send, as
// the page states it in the call's `clientConfig` argument.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/path_scope.hpp"
#include "core/url_scope.hpp"
#include "http_headers.hpp"
#include "http_proxy.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// One piece of a body given in pieces: a text sent as its UTF-8 bytes, or a
// file the client reads itself while it sends, so that a large upload of
// files the page has read never has to cross the bridge.
struct BodyPiece {
  std::string text;        // the piece's bytes, when `file` is empty
  std::string file;        // the file's path as the page names it; canonical once admitted
  std::uint64_t size = 0;  // the file's size as the page knows it
  std::string sha256;      // the SHA-256 digest of the bytes the page read, lower-case hex
};

struct RequestConfig {
  std::string method = "GET";
  ParsedUrl url;
  CurlUrl curl_url;  // what libcurl connects to: the URL the scope admitted
  HeaderList headers;
  Bytes body;
  std::vector<BodyPiece> pieces;  // the body, when given in pieces (`body` is then empty)
  FileScope file_scope;           // judges the files the pieces name, when they are opened
  bool has_body = false;
  std::optional<long> max_redirections;
  std::optional<long> connect_timeout_ms;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::optional<ProxyOption> proxy;
  std::string origin;
};

// Reads `clientConfig`: method, url, headers (a list of name and value
// pairs), data (bytes, a list of byte values, or {pieces: [text or
// {path, size, sha256}, ...]}), maxRedirections,
// connectTimeout, proxy and danger. The URL is parsed but not yet admitted, and
// curl_url and origin are left for the caller.
Result<RequestConfig> read_request_config(const Json& args);

// Whether the body names files, which need the file-access scope besides the
// URL scope.
bool names_files(const RequestConfig& config);

// The number of bytes the body sends.
std::uint64_t body_size(const RequestConfig& config);

}  // namespace shell
