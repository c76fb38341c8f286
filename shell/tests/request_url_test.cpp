// The HTTP client must connect to exactly the host and port its URL scope
// judged. Hand-written tricks and seeded random URLs go through the client's
// decision; every admitted one is read back the way libcurl reads it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "core/url_scope.hpp"
#include "shell/invocation.hpp"

namespace shell {
namespace {

const Scope kProductScope{
    {Json{{"url", "https://service.harbourfox.example/**"}}, Json{{"url", "http://localhost:3000/**"}}}, {}};

struct Endpoint {
  std::string scheme, host, port;
  bool operator==(const Endpoint&) const = default;
};
const Endpoint kInScope[] = {{"https", "service.harbourfox.example", "443"}, {"http", "localhost", "3000"}};

std::optional<std::string> curl_part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<Endpoint> endpoint_of(CURLU* u) {
  auto scheme = curl_part(u, CURLUPART_SCHEME), host = curl_part(u, CURLUPART_HOST),
       port = curl_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Endpoint{*scheme, *host, *port};
}

// Where libcurl goes for a handle: the handle's own parts, and (since it also
// writes the handle out as text, for redirects among others) its own parse of
// that text, read with the options it uses for a URL given as text.
std::vector<Endpoint> curl_endpoints(CURLU* handed) {
  std::vector<Endpoint> out;
  if (auto e = endpoint_of(handed)) out.push_back(*e);
  if (auto text = curl_part(handed, CURLUPART_URL)) {
    CURLU* again = curl_url();
    if (curl_url_set(again, CURLUPART_URL, text->c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
      if (auto e = endpoint_of(again)) out.push_back(*e);
    curl_url_cleanup(again);
  }
  return out;
}

// The client's decision on a URL text: the handle it gives libcurl, when admitted.
std::optional<CurlUrl> handed(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return std::nullopt;
  auto admitted = admit_request_url(*parsed, &kProductScope, nullptr);
  if (!admitted) return std::nullopt;
  return std::move(*admitted);
}

struct Tally {
  int cases = 0, admitted = 0, bypasses = 0, with_nul = 0, nul_bypasses = 0;
  std::vector<std::string> examples;

  // Judges one URL; true when the client admitted it.
  bool judge(std::string_view text) {
    ++cases;
    const bool nul = text.find('\0') != std::string_view::npos;
    with_nul += nul;
    auto handle = handed(text);
    if (!handle) return false;
    ++admitted;
    auto seen = curl_endpoints(handle->get());
    bool outside = seen.empty();
    for (const auto& e : seen)
      if (std::find(std::begin(kInScope), std::end(kInScope), e) == std::end(kInScope)) outside = true;
    if (outside) {
      ++bypasses;
      nul_bypasses += nul;
      if (examples.size() < 5) examples.emplace_back(text);
    }
    return true;
  }
};

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

using namespace std::string_literals;

TEST(RequestUrl, HandWrittenTricksNeverReachAnotherHostOrPort) {
  struct Case {
    std::string url;
    bool admitted;
  } cases[] = {
      {"http://localhost:3000/api/trpc/catalog.listPlants?batch=1&input=%7B%7D", true},
      {"https://service.harbourfox.example/a?b#c", true},
      {"HTTP://LOCALHOST:3000", true},
      {"https://service%2Eharbourfox%2Eexample/x", true},
      {"https://user:pw@service.harbourfox.example/x", true},
      {"https://a@b:c:d@service.harbourfox.example/", true},
      {"http:\\\\localhost:3000\\x", true},
      {"  http://localhost:3000/  ", true},
      {"http://local\thost:3000/\n", true},  // tabs and line breaks are dropped first
      {"http://localhost:3000/a b?c d", true},
      {"http://localhost:3000/caf\xc3\xa9", true},
      {"http://127.0.0.1:3001\0@localhost:3000/x"s, false},
      {"http://127.0.0.1:3001\0:x@localhost:3000/x"s, false},
      {"http://localhost:3000\0@127.0.0.1:3001/x"s, false},
      {"http://localhost:3000/x\0y"s, false},
      {"http://evil.example\0.localhost:3000/"s, false},
      {"http://localhost:3000/\x01x", false},
      {"http://localhost:3000/a\x1f?b", false},
      {"http://localhost:3000/\x01", true},  // controls at the ends are stripped first
      {"http://localhost:3000/\x7f", false},
      {"http://localhost:3000/\xc2\x85", false},
      {"http://localhost\x0b:3000/", false},
      {"http://evil.example#@localhost:3000/", false},
      {"http://evil.example?@localhost:3000/", false},
      {"http://evil.example/@localhost:3000/", false},
      {"http://evil.example\\@localhost:3000/", false},
      {"http://localhost:3000@evil.example/", false},
      {"http://localhost:3000:3000/", false},
      {"http://localhost%3a3001:3000/", false},
      {"http://localhost%00:3000/", false},
      {"http://localhost:3000%00/", false},
      {"http://[::1]:3000/", false},
      {"http://127.0.0.1:3000/", false},
      {"http://localhost./", false},
      {"http://localhost:03001/", false},
      {"https://service.harbourfox.example:8443/", false},
      {"https://service.harbourfox.example.evil.example/", false},
      {"ftp://localhost:3000/", false},
      {"data:text/plain,localhost:3000", false},
  };
  Tally tally;
  for (const auto& c : cases) EXPECT_EQ(tally.judge(c.url), c.admitted) << printable(c.url);
  EXPECT_EQ(tally.bypasses, 0) << printable(tally.examples.empty() ? "" : tally.examples[0]);
}

// A URL built from pieces the parsers are known to read differently, with
// stray characters inserted at random places. Half of them start from an
// admitted service address, so that the tricks meet URLs the scope admits.
std::string random_url(std::mt19937& rng) {
  static const std::vector<std::string> kAdmitted = {"http://localhost:3000",
                                                     "HTTP://LocalHost:3000",
                                                     "http:\\\\localhost:3000",
                                                     "http:localhost:3000",
                                                     "https://service.harbourfox.example",
                                                     "https://Service.HarbourFox.Example:443",
                                                     "https:/service.harbourfox.example",
                                                     "http://%6c%6f%63%61%6c%68%6f%73%74:3000"};
  static const std::vector<std::string> kSchemes = {"http", "https", "HTTP", "hTTpS", "ftp", "ws", "http+x", ""};
  static const std::vector<std::string> kSeparators = {"://", ":/", ":", ":\\\\", ":///", ":\\/", "://\t", "//"};
  static const std::vector<std::string> kHosts = {"localhost",
                                                  "LocalHost",
                                                  "localhost.",
                                                  "127.0.0.1",
                                                  "[::1]",
                                                  "[::ffff:127.0.0.1]",
                                                  "service.harbourfox.example",
                                                  "Service.HarbourFox.Example",
                                                  "evil.example",
                                                  "%6c%6f%63%61%6c%68%6f%73%74",
                                                  "local%00host",
                                                  "0x7f.1",
                                                  "2130706433",
                                                  "",
                                                  "service.harbourfox.example.evil.example",
                                                  "xn--localhost",
                                                  "localhost\xef\xbd\xa1"};
  static const std::vector<std::string> kPorts = {"",       ":3000", ":3001",  ":80",    ":443",   ":8443",
                                                  ":03000", ":",     ":65536", ":+3000", ":3000x", ":0"};
  static const std::vector<std::string> kTails = {"",         "/",    "/x",      "/api/trpc/catalog.listPlants?batch=1",
                                                  "?q",       "#f",   "/a/../b", "\\x",
                                                  "/%2e%2e/", "/x y", "/x?y#z"};
  static const std::vector<std::string> kStrays = {
      "\0"s,  "@", ":", "/", "\\", "?",        "#", "%00", "%40", " ",   "\t",  "\r",           "\n",   "\x01", "\x1f",
      "\x7f", "[", "]", "%", ".",  "\xc2\x85", ";", ",",   "%2f", "%3a", "%5c", "\xef\xbc\xa0", "\0@"s, "\0:"s};
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  std::string url;
  if (chance(50)) {
    // An kAdmitted address, perhaps behind a decoy authority: "decoy" + stray + "@" + kAdmitted.
    url = pick(kAdmitted);
    if (chance(40)) {
      const std::size_t at = url.find_first_not_of(":/\\", url.find(':'));
      url.insert(at, pick(kHosts) + pick(kPorts) + pick(kStrays) + (chance(70) ? "@" : ""));
    }
    url += pick(kTails);
  } else {
    url = pick(kSchemes) + pick(kSeparators);
    if (chance(40)) url += pick(kHosts) + pick(kPorts) + pick(kStrays) + (chance(50) ? "@" : "");
    url += pick(kHosts) + pick(kPorts) + pick(kTails);
  }
  for (int n = std::uniform_int_distribution<int>(0, 2)(rng); n > 0; --n)
    url.insert(std::uniform_int_distribution<std::size_t>(0, url.size())(rng), pick(kStrays));
  return url;
}

TEST(RequestUrl, SeededRandomUrlsNeverReachAnotherHostOrPort) {
  std::mt19937 rng(20261217);
  Tally tally;
  for (int i = 0; i < 50000; ++i) tally.judge(random_url(rng));
  std::cout << "random URLs: " << tally.cases << " tried, " << tally.admitted << " admitted, " << tally.bypasses
            << " bypasses (" << tally.nul_bypasses << " of " << tally.with_nul << " holding a NUL)\n";
  for (const auto& e : tally.examples) ADD_FAILURE() << "admitted, but libcurl goes elsewhere: " << printable(e);
  EXPECT_EQ(tally.bypasses, 0);
  EXPECT_GT(tally.admitted, 1000);  // the corpus reaches the admitted hosts, not only refusals
}

}  // namespace
}  // namespace shell
