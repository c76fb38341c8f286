#pragma once
// "data:" URLs, which the HTTP service answers itself without a connection.
#include <string>
#include <utility>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// Decodes what follows "data:" ("[<type>][;base64],<data>") into its media
// type (text/plain;charset=US-ASCII when none is given) and its bytes.
Result<std::pair<std::string, Bytes>> decode_data_url(const std::string& rest);

}  // namespace shell
