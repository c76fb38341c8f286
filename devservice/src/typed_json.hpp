#pragma once
// The service's own codec for the typed JSON envelope: answers may hold dates and
// absent values; inputs are read back with their "undefined" members removed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <shell/result.hpp>

namespace devservice {

using Json = nlohmann::ordered_json;

namespace typed_json {

// Outside JSON nested deeper than this is refused: copying, comparing and writing a
// parsed value recurse once per level.
constexpr int kMaxNesting = 512;

enum class ParseFailure { Syntax, TooDeep };
struct Parsed {
  Json value;
  std::optional<ParseFailure> failure;
};
// Parses text from outside, stopping at the first container nested beyond kMaxNesting.
Parsed parse(const std::string& text);

// Placeholders to put into an answer before encoding.
Json date(std::int64_t epoch_ms);
Json undefined();

// ISO 8601 in UTC with milliseconds, as the web platform writes dates.
std::string iso_date(std::int64_t epoch_ms);
// Parses that form back; fails on anything else.
shell::Result<std::int64_t> parse_iso_date(const std::string& text);

std::string escape_key(const std::string& key);
shell::Result<std::vector<std::string>> parse_path(const std::string& text, int version);

// value → {"json": …, "meta": {"values": …, "v": 1}} (meta only when needed).
Json encode(const Json& value);

struct Decoded {
  Json value;                 // plain form; "undefined" members are removed from objects
  bool is_undefined = false;  // the root itself was the absent value
};
// Decodes an input envelope. Only the annotations an input can carry are rebuilt
// ("undefined"; "Date" stays as its ISO text); anything else is refused.
shell::Result<Decoded> decode(const Json& envelope);

}  // namespace typed_json
}  // namespace devservice
