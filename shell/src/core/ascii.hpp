#pragma once
// Case folding for protocol text (header names, schemes, extensions), where
// only ASCII letters fold and the locale must play no part.
#include <string>
#include <string_view>

namespace shell {

inline char ascii_fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_fold(c);
  return out;
}

}  // namespace shell
