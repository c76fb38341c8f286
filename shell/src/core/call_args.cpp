/*
 * Turns the body and headers of a bridge call into call.args before any service sees it. The two
 * transport headers are taken out first, then the media type decides: a JSON body is parsed on its
 * own, while any other body stays raw or, with the arguments header, is placed into the
 * percent-decoded JSON arguments at the pointer the second header gives. All JSON goes through
 * parse_bounded_json.
 */
#include "core/call_args.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "core/ascii.hpp"
#include "core/bounded_json.hpp"
#include "core/percent.hpp"

namespace shell {

namespace {

// The media type without parameters or whitespace, lower-cased: "Application/JSON; charset=utf-8"
// gives "application/json". Empty when the header is absent.
std::string media_type(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return {};
  std::string value = ascii_lower(it->second.substr(0, it->second.find(';')));
  value.erase(std::remove_if(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); }), value.end());
  return value;
}

std::optional<std::string> take_header(std::map<std::string, std::string>& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  std::string value = std::move(it->second);
  headers.erase(it);
  return value;
}

// Too deep is said as such: the page's JSON is well formed.
std::string json_refusal(const std::string& what, const std::string& parser_error) {
  return parser_error.ends_with(kJsonTooDeep) ? what + ": " + std::string(kJsonTooDeep) : what;
}

}  // namespace

Result<void> read_call_args(Invocation& call) {
  // Both headers are removed before any branch, so neither stays in call.headers whichever way the
  // function returns.
  const auto args_header = take_header(call.headers, kArgsHeader);
  const auto at_header = take_header(call.headers, kBodyAtHeader);

  if (media_type(call.headers) == "application/json") {
    if (args_header || at_header) return fail("arguments of " + call.command + " both in the body and in a header");
    // The body is moved out before parsing, so call.body is empty after a JSON body even when the
    // parse fails.
    const Bytes text = std::exchange(call.body, {});
    // An empty body is no arguments rather than an error.
    if (text.empty()) return {};
    auto args = parse_bounded_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!args) return fail(json_refusal("invalid JSON in the body of " + call.command, args.error()));
    call.args = std::move(*args);
    return {};
  }

  if (!args_header) {
    if (at_header) return fail("a place for the body of " + call.command + " but no arguments");
    return {};
  }
  // Strict decoding, so a malformed escape refuses the call instead of passing through as written.
  const auto text = percent_decode_strict(*args_header);
  if (!text) return fail("invalid percent encoding in the arguments of " + call.command);
  auto args = parse_bounded_json(*text);
  if (!args) return fail(json_refusal("invalid JSON in the arguments of " + call.command, args.error()));
  if (at_header) {
    const auto at = percent_decode_strict(*at_header);
    if (!at) return fail("invalid percent encoding in the body's place of " + call.command);
    const std::string refusal = "no place for the body of " + call.command + " at \"" + *at + "\"";
    try {
      // A malformed pointer, such as a non-empty one not starting with "/", throws and ends in the
      // refusal below.
      const Json::json_pointer place(*at);
      // The page left null where the bytes go: nothing of its own is overwritten.
      if (place.empty() || !args->contains(place) || !(*args)[place].is_null()) return fail(refusal);
      (*args)[place] = Json::binary(std::exchange(call.body, {}));
    } catch (const Json::exception&) {
      return fail(refusal);
    }
  }
  call.args = std::move(*args);
  return {};
}

}  // namespace shell
