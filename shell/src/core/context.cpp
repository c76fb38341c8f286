// Parsing of the two context values that are checked while the context is built.
#include <cctype>
#include <charconv>

#include "shell/context.hpp"

namespace shell {

namespace {

// Only decimal digits, and the whole text must be used; a leading zero is allowed only in "0"
// itself, so "01" is refused, and a value past 64 bits makes from_chars fail.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Non-empty dot-separated parts of ASCII letters, digits and '-'; with numeric_rule an all-digit
// part may not start with 0 unless it is "0". The loop also runs when start equals the size, so a
// trailing dot yields an empty last part and is refused.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool digits = true;
    for (char c : part) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      digits = digits && c >= '0' && c <= '9';
    }
    if (numeric_rule && digits && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view core = text;
  // Build metadata is cut off first, so a '-' inside it stays metadata: "1.2.3-rc.1+b-5" gives
  // metadata "b-5", pre-release "rc.1" and core "1.2.3".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build_metadata, false)) return fail("invalid build metadata in " + std::string(text));
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail("invalid pre-release in " + std::string(text));
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch))
    return fail("not a semantic version: " + std::string(text));
  return v;
}

Result<Address> parse_address(std::string_view text) {
  Address a;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("address without scheme: " + std::string(text));
  a.scheme = std::string(text.substr(0, sep));
  for (char& c : a.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return fail("invalid scheme in " + std::string(text));
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  a.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (a.path.front() != '/') a.path.insert(a.path.begin(), '/');
  // A colon counts as the port separator only when the authority holds no ']'. Without one, http
  // and ws get 80, https and wss get 443, and any other scheme keeps the Address default.
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    std::uint64_t port = 0;
    const auto digits = authority.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port > 65535)
      return fail("invalid port in " + std::string(text));
    a.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  } else if (a.scheme == "http" || a.scheme == "ws") {
    a.port = 80;
  } else if (a.scheme == "https" || a.scheme == "wss") {
    a.port = 443;
  }
  if (authority.empty()) return fail("address without host: " + std::string(text));
  a.host = std::string(authority);
  return a;
}

}  // namespace shell
