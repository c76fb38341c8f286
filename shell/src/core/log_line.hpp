#pragma once
// Lines for standard error (the journal, when the desktop started the program)
// made from text that may come from a page: one line each, bounded, with
// credentials replaced so that a log handed to support carries none.
#include <string>
#include <string_view>

namespace shell {

// Longest text kept from one message, in bytes; the rest is cut off.
inline constexpr std::size_t kLogLineLimit = 4096;

// `text` as one printable line: bearer and basic credentials, JSON Web Tokens
// and the values of token, password, secret, cookie, authorization and API-key
// fields become "[redacted]"; control characters are written as escapes.
std::string log_line(std::string_view text);

}  // namespace shell
