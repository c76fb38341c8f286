#include "call_args.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "bounded_json.hpp"

namespace shell {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct ByteArray {
  std::size_t begin = 0, end = 0;  // the "[ … ]" text
  Bytes bytes;
};

// Reads "[n, n, …]" of integers 0..255 starting at text[pos] == '['.
std::optional<ByteArray> read_byte_array(std::string_view text, std::size_t pos) {
  ByteArray out;
  out.begin = pos;
  std::size_t i = pos + 1;
  out.bytes.reserve((text.size() - pos) / 3);
  auto skip_ws = [&] {
    while (i < text.size() && is_ws(text[i])) ++i;
  };
  skip_ws();
  if (i < text.size() && text[i] == ']') {
    out.end = i + 1;
    return out;
  }
  for (;;) {
    skip_ws();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    unsigned v = static_cast<unsigned>(text[i++] - '0');
    if (v == 0 && i < text.size() && text[i] >= '0' && text[i] <= '9') return std::nullopt;
    int digits = 1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++digits > 3) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(text[i++] - '0');
    }
    if (v > 255) return std::nullopt;
    out.bytes.push_back(static_cast<std::uint8_t>(v));
    skip_ws();
    if (i >= text.size()) return std::nullopt;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    if (text[i] == ']') {
      out.end = i + 1;
      return out;
    }
    return std::nullopt;
  }
}

// Finds clientConfig.data when it is a list of byte values.
std::optional<ByteArray> find_fetch_body(std::string_view text) {
  int depth = 0;
  bool in_client_config = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t start = ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return std::nullopt;
      std::string_view s = text.substr(start, i - start);
      ++i;
      std::size_t j = i;
      while (j < text.size() && is_ws(text[j])) ++j;
      if (j < text.size() && text[j] == ':') {
        if (depth == 1) in_client_config = s == "clientConfig";
        if (depth == 2 && in_client_config && s == "data") {
          ++j;
          while (j < text.size() && is_ws(text[j])) ++j;
          if (j < text.size() && text[j] == '[') return read_byte_array(text, j);
          return std::nullopt;
        }
      }
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++i;
  }
  return std::nullopt;
}

}  // namespace

Result<Json> parse_call_args(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && is_ws(text[first])) ++first;
  if (first == text.size()) return Json::object();
  Result<Json> args = fail("");
  std::optional<ByteArray> body;
  if (text.size() > 4096 && text.find("\"clientConfig\"") != std::string_view::npos) body = find_fetch_body(text);
  if (body) {
    std::string rest;
    rest.reserve(text.size() - (body->end - body->begin) + 4);
    rest.append(text.substr(0, body->begin)).append("null").append(text.substr(body->end));
    args = parse_bounded_json(rest);
  } else {
    args = parse_bounded_json(text);
  }
  if (!args) return fail("invalid args: " + args.error());
  if (body && args->is_object() && args->contains("clientConfig") && (*args)["clientConfig"].is_object())
    (*args)["clientConfig"]["data"] = Json::binary(std::move(body->bytes));
  return args;
}

}  // namespace shell
