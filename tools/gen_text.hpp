#pragma once
// The few text matches the generator makes in the built page and the settings,
// written as plain scans (a regular-expression engine cost the build more than
// everything else in the generator).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The value of the first `<tag …attribute="/assets/….ext"` in `html`: the first
// tag opening (`tag` holds its "<", e.g. "<script") that carries such an
// attribute before its ">", and of its attributes the last one that qualifies.
// The name must start a word (" src=", not "xsrc="); the value must be at least
// one character between "/assets/" and `ext`. Case matters throughout.
std::optional<std::string> first_asset_reference(std::string_view html, std::string_view tag,
                                                 std::string_view attribute, std::string_view ext);

// An element of `html` written <script …>…</script>, in any letter case.
struct ScriptElement {
  std::string attributes;  // what stands between "<script" and the first ">"
  std::string text;        // up to the first "</script>" after it
};
std::vector<ScriptElement> script_elements(std::string_view html);

// http:// or https://, a host of letters, digits, dots and hyphens, and an
// optional :port of digits; nothing else (no path, no trailing "/").
bool is_origin(std::string_view text);

// A URL scheme as the shell registers it: a lower-case letter, then lower-case
// letters, digits, "+", "." or "-".
bool is_url_scheme(std::string_view text);

// `text` with every ${NAME} (NAME: one or more ASCII letters, digits or "_")
// replaced by lookup(NAME), from left to right; any other "$" or "{" stays as it is.
std::string substitute_names(std::string_view text, const std::function<std::string(const std::string&)>& lookup);

}  // namespace tools
