#pragma once
// Hashing, password derivation, token signing and random identifiers (OpenSSL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devservice {

std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw bytes
std::string random_bytes(std::size_t count);
std::string random_uuid();  // version 4, lower-case
std::string base64url_encode(std::string_view data);
std::optional<std::string> base64url_decode(std::string_view text);
std::string to_hex(std::string_view bytes);

struct PasswordHash {
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes
  int iterations = 0;
};
PasswordHash hash_password(std::string_view password);
bool verify_password(std::string_view password, const PasswordHash& stored);

// Compares without leaking where the first difference lies.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace devservice
