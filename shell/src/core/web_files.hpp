#pragma once
// Serving the embedded web document: finding a file for a request, unpacking
// it, typing it and building the page's content security policy. Pure: the
// backend only carries the result to the web view.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// Unpacks one complete Brotli stream in 4096-byte steps; nothing on a damaged stream.
std::optional<Bytes> unpack_brotli(std::span<const std::uint8_t> packed, std::size_t size_hint = 0);

// The unpacked bytes of the file with exactly this key.
std::optional<Bytes> web_file_get(const WebFileTable& table, std::string_view key);

// The script digests followed by the page's own inline-script digests.
std::vector<std::string> web_page_digests(const WebFileTable& table, std::string_view page_key);

// The path part of a requested address: query and fragment dropped, the
// origin removed (anything else gives ""), one trailing "/" removed and
// percent-escapes decoded (invalid UTF-8 becomes U+FFFD).
std::string web_request_path(std::string_view url, std::string_view origin);

// Type by signature where the content has one, else by the path's extension.
std::string web_content_type(std::string_view path, const Bytes& content);

// A policy directive: its name and sources in order.
using PolicyDirective = std::pair<std::string, std::vector<std::string>>;
std::vector<PolicyDirective> parse_policy(std::string_view text);
std::string write_policy(const std::vector<PolicyDirective>& policy);

// Draws the 64-bit numbers for script and style nonces.
using NonceSource = std::function<std::uint64_t()>;
// A nonce from the operating system's random source; stops the process when it cannot deliver.
std::uint64_t system_nonce();

// The page's policy: the stored policy with "script-src" holding "'self'",
// a nonce source for every script-nonce placeholder in `page` (which gets the
// numbers written in) and the page's digests; "style-src" likewise for style
// placeholders. Returns the policy text.
std::string build_page_policy(std::string_view stored_policy, std::string& page,
                              const std::vector<std::string>& script_digests, const NonceSource& nonce);

struct WebResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  Bytes body;
};

using WebLog = std::function<void(const std::string&)>;

// The whole answer to one request of the window under the app scheme.
// `origin` is the window's origin (the context's names.origin). Fails only
// when no file and no fallback exists.
Result<WebResponse> serve_web_request(const ApplicationContext& app, std::string_view url, std::string_view origin,
                                      const WebLog& log = {}, const NonceSource& nonce = system_nonce);

// The placeholders a page may carry where a nonce belongs.
inline constexpr std::string_view kScriptNoncePlaceholder = "{{HF_SCRIPT_NONCE}}";
inline constexpr std::string_view kStyleNoncePlaceholder = "{{HF_STYLE_NONCE}}";

}  // namespace shell
