#pragma once
// Case folding for protocol text (header names, schemes, extensions), where
// only ASCII letters fold and the locale must play no part.
#include <string>
#include <string_view>

namespace shell {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace shell
