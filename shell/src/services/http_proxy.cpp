/*
 * Validates the page's `proxy` option and sets a request's proxy on a libcurl handle.
 * read_proxy_option turns the JSON into per-scheme ProxyEntry slots through read_entry.
 * apply_proxy later picks the slot for the URL's scheme and falls back to the `all` slot. Only
 * when neither applies does it ask the platform lookup, whose answer usable_proxy reduces to one
 * libcurl proxy string. When nothing decides, the handle is left untouched and libcurl's own
 * defaults apply.
 */
#include "http_proxy.hpp"

#include <algorithm>
#include <cctype>

namespace shell {

namespace {

constexpr const char* kProxyForms =
    "invalid args: `proxy` must be a proxy URL or {all, http, https}, each a URL or {url, basicAuth, noProxy}";

// Lowercases byte by byte; the unsigned char cast keeps std::tolower defined for bytes above 0x7f.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The scheme of a proxy URL, lower case; empty when the text is no URL.
std::string scheme_of(const std::string& url) {
  auto at = url.find("://");
  if (at == std::string::npos || at == 0) return {};
  return lower(url.substr(0, at));
}

bool plain_text(const std::string& s) {
  // Refuses control bytes 0x00 to 0x1f and DEL, NUL among them, which would end the C string
  // handed to libcurl.
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

Result<ProxyEntry> read_entry(const Json& value) {
  ProxyEntry out;
  const Json* url = &value;
  // An object must carry `url`. Keys other than url, basicAuth and noProxy are not looked at.
  if (value.is_object()) {
    auto u = value.find("url");
    if (u == value.end()) return fail(kProxyForms);
    url = &*u;
    // A null basicAuth or noProxy counts as absent.
    if (auto auth = value.find("basicAuth"); auth != value.end() && !auth->is_null()) {
      auto user = auth->find("username"), password = auth->find("password");
      if (!auth->is_object() || user == auth->end() || !user->is_string() || password == auth->end() ||
          !password->is_string())
        return fail("invalid args: a proxy's `basicAuth` must be {username, password}");
      out.basic_auth.emplace(user->get<std::string>(), password->get<std::string>());
    }
    if (auto skip = value.find("noProxy"); skip != value.end() && !skip->is_null()) {
      if (!skip->is_string() || !plain_text(skip->get<std::string>()))
        return fail("invalid args: a proxy's `noProxy` must be a text");
      out.no_proxy = skip->get<std::string>();
    }
  }
  if (!url->is_string()) return fail(kProxyForms);
  out.url = url->get<std::string>();
  const std::string scheme = scheme_of(out.url);
  static const char* const kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (!plain_text(out.url) || out.url.find(' ') != std::string::npos || out.url.size() == scheme.size() + 3 ||
      std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes))
    return fail("invalid proxy URL: " + out.url);
  return out;
}

void set_entry(CURL* h, const ProxyEntry& e) {
  curl_easy_setopt(h, CURLOPT_PROXY, e.url.c_str());
  // With no list the empty text is set, which libcurl takes as proxying every host, so a no_proxy
  // environment variable cannot bypass the named proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, e.no_proxy ? e.no_proxy->c_str() : "");
  if (e.basic_auth) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, e.basic_auth->first.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, e.basic_auth->second.c_str());
    // Basic is the only scheme libcurl may use with these credentials.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
  }
}

}  // namespace

Result<ProxyOption> read_proxy_option(const Json& value) {
  ProxyOption out;
  // A bare URL text fills only the `all` slot.
  if (value.is_string()) {
    auto all = read_entry(value);
    if (!all) return fail(all.error());
    out.all = std::move(*all);
    return out;
  }
  // An empty object is refused rather than read as no proxy.
  if (!value.is_object() || value.empty()) return fail(kProxyForms);
  for (const auto& [key, entry] : value.items()) {
    std::optional<ProxyEntry>* slot = key == "all"     ? &out.all
                                      : key == "http"  ? &out.http
                                      : key == "https" ? &out.https
                                                       : nullptr;
    if (!slot) return fail(kProxyForms);
    // A null entry leaves its slot empty, so {http: null} alone yields an option with no entry at
    // all.
    if (entry.is_null()) continue;
    auto e = read_entry(entry);
    if (!e) return fail(e.error());
    *slot = std::move(*e);
  }
  return out;
}

std::optional<std::string> usable_proxy(const std::vector<std::string>& answer) {
  for (const auto& p : answer) {
    const std::string scheme = scheme_of(p);
    // "direct" is answered before the text check and gives the empty text that means a direct
    // connection.
    if (scheme == "direct") return std::string();
    if (!plain_text(p)) continue;
    const std::string rest = p.substr(scheme.size());
    // The platform's SOCKS proxies resolve names at the proxy, as the web view's do.
    if (scheme == "socks" || scheme == "socks5") return "socks5h" + rest;
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5h")
      return scheme + rest;
  }
  // Every entry was skipped, so the caller leaves libcurl's defaults.
  return std::nullopt;
}

void apply_proxy(CURL* h, const std::string& url, const std::optional<ProxyOption>& option, const ProxyLookup& lookup) {
  if (option) {
    // Any URL that does not start with "https:", in any case, takes the http slot.
    const bool https = lower(url.substr(0, 6)) == "https:";
    const auto& named = https ? option->https : option->http;
    if (named) return set_entry(h, *named);
    if (option->all) return set_entry(h, *option->all);
  }
  // When there is no option, or its slots do not cover this scheme, the platform decides next.
  // Without a lookup nothing is set.
  if (!lookup) return;
  auto answer = lookup(url);
  if (!answer) return;
  auto proxy = usable_proxy(*answer);
  if (!proxy) return;
  // The platform has decided for this URL, bypass list included: the
  // environment's proxy variables play no further part.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
}

}  // namespace shell
