/*
 * Applies the header rules to what the page asks to send. is_header_name screens names while the
 * request config is read, and outgoing_headers builds the final list. Names are lowercased before
 * they are matched against the dropped set, so the set and its prefixes are written in lower case.
 * The client's own accept-encoding, user-agent and origin headers go after the page's.
 */
#include "http_headers.hpp"
#include "core/ascii.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace shell {

namespace {

bool dropped(const std::string& name) {
  // Exact names a page may not set. They are matched after lowercasing, so "Content-Length" is
  // dropped too.
  static constexpr std::array<std::string_view, 19> kNames = {"accept-charset",
                                                              "accept-encoding",
                                                              "access-control-request-headers",
                                                              "access-control-request-method",
                                                              "connection",
                                                              "content-length",
                                                              "cookie",
                                                              "dnt",
                                                              "date",
                                                              "expect",
                                                              "host",
                                                              "origin",
                                                              "referer",
                                                              "set-cookie",
                                                              "te",
                                                              "trailer",
                                                              "transfer-encoding",
                                                              "upgrade",
                                                              "via"};
  // rfind at position 0 is a prefix test, so any proxy-* or sec-* name is dropped.
  if (name.rfind("proxy-", 0) == 0 || name.rfind("sec-", 0) == 0) return true;
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges rather than locale checks, so any byte above 0x7f fails.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

HeaderList outgoing_headers(const HeaderList& page_headers, const std::string& origin, const std::string& user_agent) {
  HeaderList out;
  bool has_range = false, has_agent = false;
  for (const auto& [name, value] : page_headers) {
    // Names go out lowercased and in the page's order, with duplicates kept.
    std::string n = ascii_lower(name);
    if (dropped(n)) continue;
    has_range = has_range || n == "range";
    has_agent = has_agent || n == "user-agent";
    out.emplace_back(n, value);
  }
  // A page's accept-encoding is always dropped, so identity is the only one sent. For example,
  // [Range, Cookie] becomes range, accept-encoding: identity, user-agent, origin.
  if (has_range) out.emplace_back("accept-encoding", "identity");
  if (!has_agent) out.emplace_back("user-agent", user_agent);
  // The page's own origin header was dropped above, so this is the only one.
  out.emplace_back("origin", origin);
  return out;
}

}  // namespace shell
