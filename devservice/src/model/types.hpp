#pragma once
// What the stores take and give besides answers: users, files, accounts, the clock.
#include <cstdint>
#include <string>
#include <vector>

namespace devservice {

struct User {
  std::string id;
  std::string email;
  std::string display_name;
  std::vector<std::string> roles;
};

struct FileInput {
  std::string path;
  std::string content;
};

// The most files one version may hold; beyond it: PAYLOAD_TOO_LARGE "Too many files".
constexpr std::size_t kMaxFiles = 10000;

struct DemoAccount {
  std::string email;
  std::string display_name;
  std::vector<std::string> roles;
};

std::int64_t now_ms();

}  // namespace devservice
