#pragma once
// URLs as the HTTP client parses and writes them, and the URL scope test.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/grants.hpp"
#include "shell/result.hpp"

typedef struct Curl_URL CURLU;

namespace shell {

struct ParsedUrl {
  std::string scheme;    // lower case, without ":"
  std::string userinfo;  // name[:password], percent-encoded, without "@"
  std::string host;      // lower case, percent-decoded (special schemes)
  std::string port;      // digits; empty when absent or the scheme's default
  std::string path;      // "/" at least for special schemes
  std::string query;     // without "?"; empty when absent
  std::string fragment;  // without "#"
  bool has_query = false;
  bool has_fragment = false;
  bool special = false;  // http or https: has an authority
  std::string rest;      // everything after "scheme:" for other schemes

  // The URL as the client writes it (and sends it).
  std::string serialize() const;
};

// Parses an absolute URL in the manner of the web's URL rules for http and
// https (letter case of scheme and host folded, percent-encoded host decoded,
// default port dropped, backslashes read as slashes, the other parts
// percent-encoded). Other schemes are kept as scheme plus the rest. Nothing
// when the text is no absolute URL, or when it holds a control character once
// blanks at its ends and tabs and line breaks are gone.
std::optional<ParsedUrl> parse_url(std::string_view text);

// A URL pattern such as "https://host/**": scheme, host and port must be equal
// (a pattern without a port admits only the default port); "*" in the path
// admits any run of characters; an empty query or fragment, or a path of "" or
// "/", admits anything there.
bool url_pattern_match(std::string_view pattern, const ParsedUrl& url);

// Deny entries first, then the first allow entry admits. Entries are objects
// with a "url" member; others are ignored.
bool url_scope_admits(const Scope* command, const Scope* global, const ParsedUrl& url);

struct CurlUrlDeleter {
  void operator()(CURLU* u) const;
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Tests a request URL against the scopes and gives the handle libcurl
// connects with. The handle holds libcurl's own parse of the written URL, and
// its scheme, host and port must be the ones the scope admitted.
// Fails with "url not allowed on the configured scope: " + the written URL
// (a scope admits http and https URLs alone), or "invalid URL: " + the
// written URL when libcurl cannot take it.
Result<CurlUrl> admit_request_url(const ParsedUrl& url, const Scope* command, const Scope* global);

}  // namespace shell
