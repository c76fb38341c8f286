#pragma once
// What the stores' definitions share: the raising of call failures and a few rules of the records.
#include <string>

#include "service_error.hpp"

namespace devservice {

inline constexpr const char* kDriftTag = "drift:acknowledged";

inline bool is_active_status(const std::string& status) { return status == "open" || status == "in_progress"; }

inline std::string trim_ws(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

[[noreturn]] inline void raise(ErrorKind kind, std::string message) { throw ServiceError{kind, std::move(message)}; }

}  // namespace devservice
