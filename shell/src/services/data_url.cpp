/*
 * Decodes what follows "data:". It splits at the first comma, peels a trailing ";base64" off the
 * metadata and percent-decodes the payload. The payload's bytes are then returned as they are, or
 * decoded as base64.
 */
#include "data_url.hpp"

#include <cctype>
#include <cstdint>

#include "core/percent.hpp"

namespace shell {

Result<std::pair<std::string, Bytes>> decode_data_url(const std::string& rest) {
  std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return fail("invalid data URL");
  std::string meta = rest.substr(0, comma), payload = rest.substr(comma + 1);
  bool base64 = meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0;
  if (base64) meta.resize(meta.size() - 7);
  std::string type = meta.empty() ? "text/plain;charset=US-ASCII" : meta;
  const std::string decoded = percent_decode_lenient(payload);
  Bytes out;
  if (!base64) return std::make_pair(type, Bytes(decoded.begin(), decoded.end()));
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned acc = 0;
  int bits = 0;
  for (char c : decoded) {
    // Padding and whitespace are skipped wherever they appear, so the position of "=" is not
    // checked.
    if (c == '=' || std::isspace(static_cast<unsigned char>(c))) continue;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return fail("invalid data URL");
    // Each symbol adds 6 bits, and whenever 8 or more are pending the top 8 become a byte. "TWE"
    // makes 18 bits: bytes 'M' and 'a' come out and the 2 leftover bits are dropped.
    acc = (acc << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return std::make_pair(type, out);
}

}  // namespace shell
