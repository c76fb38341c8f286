#pragma once
// Request header rules of the HTTP client.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// True for a header name made only of the token characters of HTTP.
bool is_header_name(std::string_view name);

// Drops the headers a page may not set, then adds "accept-encoding: identity"
// when a range is asked for, a user agent when the page gave none, and always
// the page's origin.
HeaderList outgoing_headers(const HeaderList& page_headers, const std::string& origin, const std::string& user_agent);

}  // namespace shell
