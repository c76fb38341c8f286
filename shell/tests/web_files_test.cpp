// Serving the embedded web document: lookup with fallbacks, unpacking,
// content types and the page's policy, over a small table of real Brotli streams.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/web_files.hpp"

namespace shell {
namespace {

// Origin handed to every request and expected back as Access-Control-Allow-Origin; a URL outside
// it resolves to an empty path and so to the page.
constexpr std::string_view kOrigin = "harbourfox://localhost";
// The fallback page: the case table compares bodies against this object by address to know when
// the page's policy header must be checked.
const std::string kPageText =
    "<!doctype html>\n<html lang=\"en\"><head><script type=\"module\" src=\"/assets/main.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>\n";

// Compresses at quality 5 with the default window in text mode; the buffer starts at the encoder's
// worst-case bound plus slack, and `size` goes in as capacity and comes back as the bytes written,
// which the resize then keeps.
std::vector<std::uint8_t> pack(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table shaped like the product's, plus a page reached only by the ".html"
// and "/index.html" fallbacks, and a damaged stream.
struct Fixture {
  std::string main_js = "export const app = 1;\n" + std::string(20000, 'x');  // several 4096-byte steps
  std::string lazy_js = "export const open = 2;\n";
  std::string css = ".root{color:red}\n";
  std::string guide = "<html><body>guide</body></html>";
  std::string docs = "<html><body>docs</body></html>";
  std::vector<std::vector<std::uint8_t>> packed;
  std::vector<WebFile> files;
  // Table-wide script digests, appended to a page's script-src in this order, as `page_policy`
  // expects.
  std::vector<std::string_view> digests{"'sha256-MAIN'", "'sha256-LAZY'"};
  std::vector<std::string_view> no_digests;
  // Pairs a page key with digests of its own; "/index.html" gets none, so only the table-wide
  // digests reach its policy.
  std::vector<std::pair<std::string_view, std::span<const std::string_view>>> pages;
  ApplicationContext app;

  // The lookup lambda captures nothing, so it reaches the fixture's files through this pointer; it
  // names the most recently built Fixture.
  static inline const Fixture* current = nullptr;

  Fixture() {
    const std::pair<std::string_view, const std::string*> entries[] = {
        {"/assets/main.js", &main_js}, {"/assets/lazy.js", &lazy_js}, {"/index.html", &kPageText},
        {"/assets/style.css", &css},   {"/guide.html", &guide},       {"/docs/index.html", &docs}};
    // `packed` is filled in the order of `entries`, so index i below pairs with entries[i]; the
    // damaged stream goes last, after the six real ones.
    for (const auto& [key, text] : entries) packed.push_back(pack(*text));
    packed.push_back({0x1b, 0xff, 0x00, 0x13, 0x37});  // not a Brotli stream
    for (std::size_t i = 0; i < std::size(entries); ++i)
      files.push_back({entries[i].first, packed[i], entries[i].second->size()});
    // The declared size of 100 is never reached because unpacking fails, so a request for this key
    // falls through to the page.
    files.push_back({"/broken.js", packed.back(), 100});
    pages.push_back({"/index.html", no_digests});
    // Set before the table is built; since the lookup searches current->files, a later erase from
    // `files` changes what the lookup finds.
    current = this;
    // Base policy; for pages a script-src of 'self' plus the digests is appended, giving
    // `page_policy` below.
    app.csp = "default-src 'self' ipc:; img-src 'self' data:";
    app.web_files = WebFileTable{files,
                                 [](std::string_view key) -> const WebFile* {
                                   for (const auto& f : current->files)
                                     if (f.key == key) return &f;
                                   return nullptr;
                                 },
                                 digests, pages};
  }
};

std::string header(const WebResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

std::string body_of(const WebResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(WebFiles, ServesEveryRequestByPathWithFallbacks) {
  Fixture fx;
  const std::string page_policy =
      "default-src 'self' ipc:; img-src 'self' data:; script-src 'self' 'sha256-MAIN' 'sha256-LAZY'";
  struct Case {
    std::string url;
    const std::string* body;
    std::string type;
    bool page;
  };
  const Case cases[] = {
      {"harbourfox://localhost", &kPageText, "text/html", true},
      {"harbourfox://localhost/", &kPageText, "text/html", true},
      {"harbourfox://localhost/index.html", &kPageText, "text/html", true},
      {"harbourfox://localhost/dashboard", &kPageText, "text/html", true},
      {"harbourfox://localhost/machines/42", &kPageText, "text/html", true},
      {"harbourfox://localhost/commits/7/compare?to=3", &kPageText, "text/html", true},
      {"harbourfox://localhost/assets/main.js", &fx.main_js, "text/javascript", false},
      {"harbourfox://localhost/assets/lazy.js", &fx.lazy_js, "text/javascript", false},
      {"harbourfox://localhost/assets/LAZY.JS", &kPageText, "text/html", true},  // keys are case-sensitive
      {"harbourfox://localhost/assets/l%61zy.js", &fx.lazy_js, "text/javascript", false},
      {"harbourfox://localhost/assets/lazy.js?v=2#top", &fx.lazy_js, "text/javascript", false},
      {"harbourfox://localhost/assets/lazy.js/", &fx.lazy_js, "text/javascript", false},
      {"harbourfox://localhost/assets/style.css", &fx.css, "text/css", false},
      {"harbourfox://localhost/guide", &fx.guide, "text/html", true},
      {"harbourfox://localhost/docs", &fx.docs, "text/html", true},
      {"harbourfox://localhost/broken.js", &kPageText, "text/html", true},          // damaged stream counts as missing
      {"https://elsewhere.example/assets/lazy.js", &kPageText, "text/html", true},  // foreign origin: empty path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // No log sink; the nonce source always returns 7.
    auto r = serve_web_request(fx.app, c.url, kOrigin, {}, [] { return 7u; });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(*r), *c.body);
    EXPECT_EQ(r->content_type, c.type);
    EXPECT_EQ(header(*r, "Content-Type"), c.type);
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), kOrigin);
    // Only the fallback page's policy is checked; the guide and docs pages are served as pages but
    // their policy is not compared here.
    if (c.page && c.body == &kPageText) {
      EXPECT_EQ(header(*r, "Content-Security-Policy"), page_policy);
    }
    // Non-page files must carry no policy header at all.
    if (!c.page) {
      EXPECT_EQ(header(*r, "Content-Security-Policy"), "<none>");
    }
  }
}

TEST(WebFiles, LogsEachFallbackAndFailsWithoutAPage) {
  Fixture fx;
  std::vector<std::string> lines;
  auto r = serve_web_request(fx.app, "harbourfox://localhost/dashboard", kOrigin,
                             [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(r.ok());
  // Fallbacks are tried in order: the path itself, then with ".html", then "/index.html" under it,
  // then the root page, each miss logged once.
  EXPECT_EQ(lines, (std::vector<std::string>{"asset /dashboard not found; fallback to /dashboard.html",
                                             "asset /dashboard.html not found; fallback to /dashboard/index.html",
                                             "asset /dashboard/index.html not found; fallback to /index.html"}));

  // Index 2 is "/index.html" (entries go main, lazy, index), and the lookup reads fx.files live,
  // so "/dashboard" now has no last fallback.
  fx.files.erase(fx.files.begin() + 2);  // no page: nothing to fall back to
  EXPECT_FALSE(serve_web_request(fx.app, "harbourfox://localhost/dashboard", kOrigin).ok());
}

TEST(WebFiles, RequestPathDecodesEscapesAndRepairsInvalidUtf8) {
  // "%FF" is not valid UTF-8 and a cut "%E2%9C" is incomplete, so each becomes one U+FFFD; a lone
  // "%" stays literal; query and fragment are cut and the trailing slash dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"harbourfox://localhost/a%20b", "/a b"},
      {"harbourfox://localhost/%E2%9C%93", "/\xE2\x9C\x93"},
      {"harbourfox://localhost/a%FFb",
       "/a\xEF\xBF\xBD"
       "b"},
      {"harbourfox://localhost/%E2%9C", "/\xEF\xBF\xBD"},
      {"harbourfox://localhost/100%", "/100%"},
      {"harbourfox://localhost/x/?q=%2F#f", "/x"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(web_request_path(url, kOrigin), path) << url;
}

TEST(WebFiles, UnpacksOnlyCompleteStreams) {
  const std::string text(10000, 'q');
  auto packed = pack(text);
  auto whole = unpack_brotli(packed);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), text);

  // Dropping one byte, adding one trailing byte and empty input must each be refused, not partly
  // returned.
  auto truncated = packed;
  truncated.pop_back();
  EXPECT_FALSE(unpack_brotli(truncated));
  auto trailing = packed;
  trailing.push_back(0);
  EXPECT_FALSE(unpack_brotli(trailing));
  EXPECT_FALSE(unpack_brotli(std::vector<std::uint8_t>{}));
}

TEST(WebFiles, ContentTypeBySignatureThenExtension) {
  const auto bytes = [](std::string s) { return Bytes(s.begin(), s.end()); };
  // Leading whitespace before a doctype still counts as an HTML signature, and it wins over the
  // ".js" extension.
  EXPECT_EQ(web_content_type("/assets/a.js", bytes("  <!DOCTYPE html><html>")), "text/html");
  EXPECT_EQ(web_content_type("/assets/a.js", bytes("export {}")), "text/javascript");
  // Extensions match case-insensitively; an unknown or missing extension falls back to
  // "text/html".
  EXPECT_EQ(web_content_type("/a.CSS", bytes("body{}")), "text/css");
  EXPECT_EQ(web_content_type("/logo.png", bytes("\x89PNG\r\n\x1a\n....")), "image/png");
  EXPECT_EQ(web_content_type("/unknown.xyz", bytes("plain")), "text/html");
  EXPECT_EQ(web_content_type("/noextension", bytes("plain")), "text/html");
}

TEST(PagePolicy, AddsSelfNoncesAndDigestsToScriptSource) {
  std::uint64_t next = 100;
  // Hands out 100, 101, 102 in turn, so the nonces below can be traced.
  const NonceSource counter = [&] { return next++; };

  // No script-src stored: created with 'self' then the digests.
  std::string page = "<p>";
  // Directives are trimmed and rejoined with "; ", so the double and trailing spaces vanish.
  EXPECT_EQ(build_page_policy("default-src 'self';  img-src data: ", page, {"'sha256-A'", "'sha256-B'"}, counter),
            "default-src 'self'; img-src data:; script-src 'self' 'sha256-A' 'sha256-B'");

  // Stored script-src keeps its sources, gets no second 'self'; nonces in order of appearance.
  std::string with_nonces = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                            "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                            "\"></style><script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\">";
  // Script placeholders are numbered first (100, 101 in order of appearance), then the style one
  // (102), even though the style tag sits between the scripts in the page.
  EXPECT_EQ(build_page_policy("script-src https://cdn.example 'self'; style-src 'self'", with_nonces, {"'sha256-A'"},
                              counter),
            "script-src https://cdn.example 'self' 'nonce-100' 'nonce-101' 'sha256-A'; style-src 'self' 'nonce-102'");
  // The page text is rewritten in place, each placeholder replaced by its number.
  EXPECT_EQ(with_nonces, "<script nonce=\"100\"></script><style nonce=\"102\"></style><script nonce=\"101\">");

  // Nothing to add: the policy is written back unchanged, without a script-src.
  std::string plain = "<p>";
  EXPECT_EQ(build_page_policy("default-src 'self'", plain, {}, counter), "default-src 'self'");
}

}  // namespace
}  // namespace shell
