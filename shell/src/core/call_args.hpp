#pragma once
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// Parses the JSON arguments of a call. The request body of an HTTP fetch
// (clientConfig.data, one number per byte) is read by a tight loop straight
// into a binary value: a large upload is tens of millions of numbers, which a
// general JSON tree would hold at many times the size.
Result<Json> parse_call_args(std::string_view text);

}  // namespace shell
