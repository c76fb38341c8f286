#pragma once
// The proxy a request goes through. The desktop's settings decide, as they do
// for the web view's own loads: the platform's resolver is asked for each
// request's URL and its answer is final, so a proxy configured for the
// desktop is used and "no proxy" there means a direct connection, whatever
// the environment says. A proxy that the request's own options name for its
// scheme comes first.
#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// One proxy as the page names it.
struct ProxyEntry {
  std::string url;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // user name, password
  std::optional<std::string> no_proxy;                            // hosts reached directly, comma-separated
};

// The `proxy` option of a request: one proxy for every scheme, or one per scheme.
struct ProxyOption {
  std::optional<ProxyEntry> all, http, https;
};

// Reads `proxy`: a proxy URL text, or {all, http, https}, each a URL text or
// {url, basicAuth: {username, password}, noProxy}.
Result<ProxyOption> read_proxy_option(const Json& value);

// The platform's answer for a URL: proxy URLs in order of preference,
// "direct://" for none; nothing when the platform cannot tell.
using ProxyLookup = std::function<std::optional<std::vector<std::string>>(const std::string& url)>;

// The first proxy of the platform's answer that libcurl can use, in libcurl's
// form: "" for a direct connection, nothing when the answer holds none usable.
std::optional<std::string> usable_proxy(const std::vector<std::string>& answer);

// Sets the proxy of a request for `url` on `h`: the option's entry for the
// URL's scheme, else the platform's answer, else libcurl's defaults.
void apply_proxy(CURL* h, const std::string& url, const std::optional<ProxyOption>& option, const ProxyLookup& lookup);

}  // namespace shell
