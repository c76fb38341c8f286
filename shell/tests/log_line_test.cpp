// Lines for standard error made from page text: no credential survives, and
// whatever the text holds, it stays one bounded line.
#include <gtest/gtest.h>

#include <string>

#include "core/log_line.hpp"

namespace shell {
namespace {

TEST(LogLine, ReplacesCredentialsAndKeepsTheRest) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Download failed Error: disk full", "Download failed Error: disk full"},
      {"Failed to read session token Error: locked", "Failed to read session token Error: locked"},
      {"authorization: Bearer abc.DEF-123_~+/=", "authorization: [redacted] [redacted]"},
      {"headers {\"Authorization\":\"Bearer s3cr3t\"}", "headers {\"Authorization\":\"[redacted] [redacted]\"}"},
      {"bearer   s3cr3t and more", "bearer   [redacted] and more"},
      {"Basic dXNlcjpwYXNz", "Basic [redacted]"},
      {"unbearer s3cr3t", "unbearer s3cr3t"},
      {"stored " + jwt + " expired", "stored [redacted] expired"},
      {"{\"token\":\"" + jwt + "\",\"user\":1}", "{\"token\":\"[redacted]\",\"user\":1}"},
      {"{\"sessionToken\": \"abc\", \"email\": \"a@b.c\"}", "{\"sessionToken\": \"[redacted]\", \"email\": \"a@b.c\"}"},
      {"url?access_token=abc&x=1", "url?access_token=[redacted]&x=1"},
      {"password=hunter2; path=/", "password=[redacted]; path=/"},
      {"Set-Cookie: sid=42", "Set-Cookie: [redacted]"},
      {"api_key: 'k-1'", "api_key: '[redacted]'"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line(c.in), c.out) << c.in;
}

TEST(LogLine, StaysOnePrintableBoundedLine) {
  EXPECT_EQ(log_line("a\nb\r\tc\x1b[31md\x7f"), "a\\nb\\r\\tc\\x1b[31md\\x7f");
  EXPECT_EQ(log_line("Ordner \u00f6ffnen"), "Ordner \u00f6ffnen");

  // Cut at the limit, never inside a UTF-8 sequence, and marked as cut.
  std::string many;
  for (std::size_t i = 0; i < kLogLineLimit; ++i) many += "\xc3\xb6";
  const std::string line = log_line(many);
  EXPECT_TRUE(line.ends_with("\xc3\xb6 …"));
  EXPECT_LE(line.size(), kLogLineLimit + 4);
  EXPECT_EQ((line.size() - 4) % 2, 0u);
}

}  // namespace
}  // namespace shell
