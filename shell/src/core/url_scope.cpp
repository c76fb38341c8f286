/*
 * Parses http and https URLs into normal parts, tests them against the allow and deny entries of
 * URL scopes, and hands an admitted URL to libcurl. parse_url trims and checks the text and reads
 * the scheme. For http and https it then splits the authority, userinfo, host, port, query and
 * fragment, and percent-encodes each part with the set that needs_escape picks for it; serialize
 * writes those parts back. url_pattern_match parses each pattern with the same function, so
 * pattern and URL are compared in one normal form. admit_request_url runs the scope test, then has
 * libcurl parse the serialized text again and refuses when libcurl reads a different scheme, host
 * or port.
 */
#include "url_scope.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "ascii.hpp"
#include "glob.hpp"
#include "percent.hpp"

namespace shell {

namespace {

// Both serialize and libcurl's default-port report rely on this text. It is empty for every other
// scheme.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

// Characters a host may not hold once decoded (the web's forbidden host code points).
bool forbidden_host_char(unsigned char c) {
  // Every byte up to and including space is refused, and so is DEL, before the listed punctuation
  // is checked.
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A control character once tabs and line breaks are gone: C0, DEL, and C1 as
// UTF-8. libcurl takes a URL as a C string, so a NUL would end it early.
bool holds_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // In UTF-8 the C1 controls U+0080..U+009F are the byte 0xC2 followed by 0x80..0x9F, so the
    // pair is tested rather than a single byte.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// The web's percent-encode sets for the parts of a special URL; "%" itself is
// never encoded again.
enum class Part { userinfo, path, query, fragment };

bool needs_escape(unsigned char c, Part part) {
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so non-ASCII text is always
  // encoded byte by byte. Example: a ' stays as it is in a path but becomes %27 in a query.
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
      return true;
    case '`':
      return part != Part::query;
    case '#':
      return part != Part::fragment;
    case '\'':
      return part == Part::query;
    case '?':
    case '{':
    case '}':
      return part == Part::path || part == Part::userinfo;
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return part == Part::userinfo;
    default:
      return false;
  }
}

std::string percent_encode(std::string_view s, Part part) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needs_escape(c, part)) {
      out.push_back(ch);
      continue;
    }
    // The high nibble comes first, then the low nibble, in upper-case hex: a space (0x20) becomes
    // %20 and the byte 0xC3 becomes %C3.
    out += {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
  }
  return out;
}

}  // namespace

std::string ParsedUrl::serialize() const {
  // Other schemes round-trip unchanged, because rest was kept exactly as it was read.
  if (!special) return scheme + ":" + rest;
  std::string out = scheme + "://";
  if (!userinfo.empty()) out += userinfo + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (has_query) out += "?" + query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks inside go too.
  std::string text;
  {
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    for (std::size_t i = b; i < e; ++i)
      if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') text.push_back(input[i]);
  }
  // This runs after that removal, so only control characters other than tab, CR and LF refuse the
  // text.
  if (holds_control(text)) return std::nullopt;
  ParsedUrl url;
  std::size_t colon = text.find(':');
  // The scheme must be non-empty and start with a letter. Its later characters may be letters,
  // digits, "+", "-" or ".".
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(ascii_fold(c));
  }
  std::string_view rest = std::string_view(text).substr(colon + 1);
  url.special = url.scheme == "http" || url.scheme == "https";
  if (!url.special) {
    url.rest = std::string(rest);
    return url;
  }
  // Any number of slashes or backslashes introduce the authority.
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
  rest = rest.substr(i);
  // The authority ends at the first "/", "\", "?" or "#"; everything from there on is the tail.
  std::size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  // rfind takes the last "@". For a:b@c@host the userinfo is a:b@c and the host is host, and the
  // inner "@" is written as %40.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // Name and password part at the first ":"; every later ":" and "@" is data.
    std::string_view info = authority.substr(0, at);
    std::size_t sep = info.find(':');
    url.userinfo = percent_encode(info.substr(0, sep), Part::userinfo);
    if (sep != std::string_view::npos) url.userinfo += ":" + percent_encode(info.substr(sep + 1), Part::userinfo);
    authority = authority.substr(at + 1);
  }
  std::string_view host_part = authority, port_part;
  bool has_port = false;
  // A bracketed literal may only be followed by ":" and a port; any other character after "]"
  // refuses the URL.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port_part = authority.substr(close + 2);
      has_port = true;
    }
  } else if (std::size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
    host_part = authority.substr(0, pc);
    port_part = authority.substr(pc + 1);
    has_port = true;
  }
  if (host_part.empty()) return std::nullopt;
  // A bracketed host is only case-folded; it is neither percent-decoded nor checked for forbidden
  // characters.
  if (host_part[0] == '[') {
    for (char c : host_part) url.host.push_back(ascii_fold(c));
  } else {
    // Decoding happens before the check, so a%2Fb decodes to a/b and is refused. A host that
    // decodes to nothing is refused as well.
    const std::string decoded = percent_decode_lenient(host_part);
    if (decoded.empty()) return std::nullopt;
    for (char c : decoded) {
      if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
      url.host.push_back(ascii_fold(c));
    }
  }
  if (has_port && !port_part.empty()) {
    if (!std::all_of(port_part.begin(), port_part.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    // Leading zeros go before the range and default checks: for https, 0443 becomes 443 and is
    // dropped, and 000 becomes 0. More than five digits refuses before stoul runs, so stoul never
    // sees a value that could overflow.
    std::size_t nz = port_part.find_first_not_of('0');
    std::string port = nz == std::string_view::npos ? "0" : std::string(port_part.substr(nz));
    if (port.size() > 5 || std::stoul(port) > 65535) return std::nullopt;
    if (port != default_port(url.scheme)) url.port = port;
  }

  // The fragment is split off first, so a "?" after "#" belongs to the fragment: /p#a?b has no
  // query.
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) {
    url.has_fragment = true;
    url.fragment = percent_encode(tail.substr(hash + 1), Part::fragment);
    tail = tail.substr(0, hash);
  }
  std::size_t q = tail.find('?');
  if (q != std::string_view::npos) {
    url.has_query = true;
    url.query = percent_encode(tail.substr(q + 1), Part::query);
    tail = tail.substr(0, q);
  }
  std::string path(tail);
  // Backslashes become slashes in the path only; in the query and fragment they stay and are
  // percent-encoded.
  std::replace(path.begin(), path.end(), '\\', '/');
  url.path = percent_encode(path, Part::path);
  if (url.path.empty()) url.path = "/";
  return url;
}

bool url_pattern_match(std::string_view pattern, const ParsedUrl& url) {
  auto pat = parse_url(pattern);
  if (!pat || !pat->special || !url.special) return false;
  // Ports are compared as normalized text, so a default port on either side is empty on both.
  if (pat->scheme != url.scheme || pat->host != url.host || pat->port != url.port) return false;
  if (pat->path != "/" && !label_glob_match(pat->path, url.path)) return false;
  if (!pat->query.empty() && !label_glob_match(pat->query, url.query)) return false;
  if (!pat->fragment.empty() && !label_glob_match(pat->fragment, url.fragment)) return false;
  return true;
}

namespace {

// Entries that are not objects, or whose "url" is missing or not a string, are skipped.
bool any_entry_matches(const std::vector<nlohmann::json>& entries, const ParsedUrl& url) {
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("url");
    if (it == e.end() || !it->is_string()) continue;
    if (url_pattern_match(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

// A deny match in either scope refuses the URL even when the other scope allows it. A null scope
// is skipped. With no allow match, or with both scopes null, the URL is refused.
bool url_scope_admits(const Scope* command, const Scope* global, const ParsedUrl& url) {
  for (const Scope* s : {command, global})
    if (s && any_entry_matches(s->deny, url)) return false;
  for (const Scope* s : {command, global})
    if (s && any_entry_matches(s->allow, url)) return true;
  return false;
}

void CurlUrlDeleter::operator()(CURLU* u) const { curl_url_cleanup(u); }

namespace {

// The text is copied and libcurl's buffer is freed with curl_free. When the part is absent or
// libcurl reports an error, the result is nullopt, which compares unequal to any string.
std::optional<std::string> curl_part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Result<CurlUrl> admit_request_url(const ParsedUrl& url, const Scope* command, const Scope* global) {
  const std::string written = url.serialize();
  if (!url_scope_admits(command, global, url)) return fail("url not allowed on the configured scope: " + written);
  Failure invalid{"invalid URL: " + written};
  CurlUrl handle(curl_url());
  // The written form is the parsed one: every control character refused, the
  // parts percent-encoded. libcurl parses it once more, so its reading is
  // compared with what was tested before it is used.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, written.c_str(), 0) != CURLUE_OK) return invalid;
  CURLU* u = handle.get();
  // The port is read with CURLU_DEFAULT_PORT, which reports the scheme's default when none was
  // written, so the expected value is filled the same way: https without a port expects 443.
  const std::string port = url.port.empty() ? std::string(default_port(url.scheme)) : url.port;
  if (curl_part(u, CURLUPART_SCHEME) != url.scheme || curl_part(u, CURLUPART_HOST) != url.host ||
      curl_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT) != port)
    return invalid;
  return handle;
}

}  // namespace shell
