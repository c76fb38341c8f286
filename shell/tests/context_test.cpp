// The two context values checked while the context is built.
#include <gtest/gtest.h>

#include "shell/context.hpp"

namespace shell {
namespace {

// Checks the version and address parsers on accepted inputs, with every field read back, and on a
// list of malformed inputs that must each fail.
TEST(ContextValues, ParsesSemanticVersions) {
  auto v = parse_version("0.1.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre_release, "");
  auto full = parse_version("1.22.3-rc.1+build.5");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build_metadata, "build.5");
  // Among the refusals: fewer or more than three parts, a leading zero, a non-numeric part, an
  // empty pre-release or build, and a numeric pre-release identifier with a leading zero.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "-1.2.3"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

TEST(ContextValues, ParsesAddresses) {
  auto dev = parse_address("http://localhost:1420/");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->scheme, "http");
  EXPECT_EQ(dev->host, "localhost");
  EXPECT_EQ(dev->port, 1420);
  EXPECT_EQ(dev->path, "/");
  // The scheme comes back lowercased, port 443 is filled in when none is given, and an empty path
  // becomes "/".
  auto https = parse_address("HTTPS://service.example");
  ASSERT_TRUE(https.ok());
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->port, 443);
  EXPECT_EQ(https->path, "/");
  // Among the refusals: no scheme, an empty host, a port above 65535 and an empty port.
  for (const char* bad : {"localhost:1420", "http://", "http://host:99999/", "http://host:/", "://host"})
    EXPECT_FALSE(parse_address(bad).ok()) << bad;
}

}  // namespace
}  // namespace shell
