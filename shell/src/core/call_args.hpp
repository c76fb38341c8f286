#pragma once
// The arguments of a bridge call as the transport carries them, the same for
// every command. The body is either the JSON arguments (typed
// application/json) or raw bytes the page handed over as they are. Raw bytes
// may come with JSON arguments beside them, in a header, and the place in
// those arguments that the page gave the bytes at, as a JSON pointer; the
// bytes then sit at that place as a binary value, so a service finds them
// where the page put them. Bytes moved this way are never written out as a
// list of numbers, which would take several times their size on both sides.
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// Percent-encoded JSON arguments that go with a raw body.
inline constexpr std::string_view kArgsHeader = "x-ipc-args";
// Percent-encoded JSON pointer into those arguments: the place of the bytes,
// which holds null in the header's JSON.
inline constexpr std::string_view kBodyAtHeader = "x-ipc-body-at";

// Fills call.args from call.body and call.headers (lower-case names); the
// two headers above are taken out of call.headers. A raw body with no
// arguments stays in call.body.
Result<void> read_call_args(Invocation& call);

}  // namespace shell
