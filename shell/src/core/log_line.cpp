/*
 * Turns text that may come from a page into one bounded log line in four steps: cut to
 * kLogLineLimit bytes, three redaction passes, then escaping. Each pass runs replace_secrets with
 * one finder (bearer and basic credentials, then JSON Web Tokens, then named fields), and each
 * sees the previous pass's output. A finder returns a Span: how many bytes to keep before the
 * secret, and the secret's length. Escaping comes last, so the finders still see raw newlines and
 * tabs, which end a field value.
 */
#include "core/log_line.hpp"

#include <array>
#include <cstdio>

#include "core/ascii.hpp"

namespace shell {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_credential_char(char c) { return is_alnum(c) || std::string_view("._~+/=-").find(c) != std::string_view::npos; }
bool is_base64url_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool ends_value(char c) { return is_space(c) || std::string_view("\"',;&}").find(c) != std::string_view::npos; }

// Checks the bounds first, then compares `word` against ascii_fold of each text byte, so every
// word passed in must already be in folded form.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_fold(text[at + i]) != word[i]) return false;
  return true;
}

// Copies `text` to `out`, replacing what `secret_at` reports: at each position it
// gives the length of the part to keep and the length of the secret after it
// (0 when no secret starts there).
template <typename Finder>
std::string replace_secrets(std::string_view text, Finder secret_at) {
  std::string out;
  out.reserve(text.size());
  // On a hit, the kept prefix and the marker are written and scanning resumes right after the
  // secret, so the same secret is never matched twice.
  for (std::size_t i = 0; i < text.size();) {
    const auto [keep, secret] = secret_at(text, i);
    if (secret == 0) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, keep));
    out += kRedacted;
    i += keep + secret;
  }
  return out;
}

struct Span {
  std::size_t keep = 0, secret = 0;
};

// "Bearer abc…", "Basic dXNl…": the scheme stays, the credential goes.
Span credential_at(std::string_view text, std::size_t i) {
  // Refuses a match inside a longer word such as "xbearer".
  if (i > 0 && is_alnum(text[i - 1])) return {};
  for (std::string_view scheme : {"bearer", "basic"}) {
    if (!word_at(text, i, scheme)) continue;
    std::size_t j = i + scheme.size();
    const std::size_t gap = j;
    while (j < text.size() && is_space(text[j])) ++j;
    // At least one whitespace byte must follow the scheme, so "Bearer:abc" and "Bearerx" are left
    // alone; "Bearer abc" keeps "Bearer " (7 bytes) and redacts "abc".
    if (j == gap) return {};
    std::size_t end = j;
    while (end < text.size() && is_credential_char(text[end])) ++end;
    if (end == j) return {};
    return {j - i, end - j};
  }
  return {};
}

// A JSON Web Token: its header always begins with "eyJ" ('{"' encoded), and
// dots separate its parts.
Span jwt_at(std::string_view text, std::size_t i) {
  // The "eyJ" must not be preceded by a base64url byte, so it is never matched inside another
  // token.
  if (!text.substr(i).starts_with("eyJ") || (i > 0 && is_base64url_char(text[i - 1]))) return {};
  std::size_t end = i;
  bool dotted = false;
  while (end < text.size() && (is_base64url_char(text[end]) || text[end] == '.')) dotted |= text[end++] == '.';
  // Needs a dot and at least 16 bytes, so a bare word starting with "eyJ" survives; the keep
  // length is 0, so the whole token is replaced.
  if (!dotted || end - i < 16) return {};
  return {0, end - i};
}

// Named fields: "token": "…", access_token=…, password: …, Authorization: …
Span field_at(std::string_view text, std::size_t i) {
  // No check is made on the byte before a name, so "access_token" matches at its "token".
  static constexpr std::array<std::string_view, 8> kNames = {"token",  "password",      "passwd",  "secret",
                                                             "cookie", "authorization", "api_key", "apikey"};
  for (std::string_view name : kNames) {
    if (!word_at(text, i, name)) continue;
    std::size_t j = i + name.size();
    // Skips a key's closing quote, then spaces, a required ':' or '=', spaces and an opening
    // quote, all kept: `"password": "abc"` keeps `password": "`, redacts `abc`, and leaves the
    // closing quote.
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
    while (j < text.size() && is_space(text[j])) ++j;
    if (j >= text.size() || (text[j] != ':' && text[j] != '=')) return {};
    ++j;
    while (j < text.size() && is_space(text[j])) ++j;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
    std::size_t end = j;
    while (end < text.size() && !ends_value(text[end])) ++end;
    // An empty value, as in `token=""`, is left as written.
    if (end == j) return {};
    return {j - i, end - j};
  }
  return {};
}

}  // namespace

std::string log_line(std::string_view text) {
  bool cut = false;
  if (text.size() > kLogLineLimit) {
    std::size_t end = kLogLineLimit;
    // Never split a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string clean = replace_secrets(text, credential_at);
  clean = replace_secrets(clean, jwt_at);
  clean = replace_secrets(clean, field_at);

  std::string out;
  out.reserve(clean.size() + 16);
  for (const char c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (byte < 0x20 || byte == 0x7F) {
      // Five bytes hold a backslash, 'x', two hex digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  // Appended after escaping, so the marker is never itself escaped.
  if (cut) out += " …";
  return out;
}

}  // namespace shell
