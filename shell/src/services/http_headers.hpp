#pragma once
// Request header rules of the HTTP client.
#include <string>
#include <utility>
#include <vector>

namespace shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Drops the headers a page may not set, then adds "accept-encoding: identity"
// when a range is asked for, a user agent when the page gave none, and always
// the page's origin.
HeaderList outgoing_headers(const HeaderList& page_headers, const std::string& origin,
                            const std::string& user_agent);

}  // namespace shell
