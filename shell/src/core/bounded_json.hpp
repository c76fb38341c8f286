#pragma once
// JSON that comes from outside the program (store files, bridge arguments,
// request headers) is parsed with a bound on its nesting: the library copies,
// compares and writes values recursively, so an unbounded depth is a stack
// overflow waiting for the next save.
#include <cstddef>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

inline constexpr std::size_t kJsonDepthLimit = 512;
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 512 levels";

// The value, or why the text is refused: not JSON (the parser's message), or
// nested deeper than kJsonDepthLimit. Nothing deeper than the limit is built.
Result<Json> parse_bounded_json(std::string_view text);

}  // namespace shell
