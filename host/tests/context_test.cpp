// The product's generated context and its embedded web document.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "core/web_files.hpp"
#include "lib/run.hpp"

namespace {

using harbourfox_desktop_lib::generated::kWebFileTable;
namespace run = harbourfox_desktop_lib::run;

// Produces the CSP source form of a digest: SHA-256, padded base64, wrapped as 'sha256-…'. The
// 32-byte digest encodes to 44 characters. With the 8-character opening and the closing quote,
// each source is 53 characters, which the table test checks.
std::string sha256_source(const shell::Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[64];
  // A 32-byte digest needs 45 bytes here, including the terminating NUL, which fits in b64.
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

const shell::ApplicationContext& context() {
  // Built once on first use and shared by every test in this file.
  static const shell::ApplicationContext kContext = run::inner(kWebFileTable);
  return kContext;
}

TEST(ProductContext, IdentityAndPackage) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.product_name, "harbourFox");
  EXPECT_EQ(ctx.version, "0.1.0");
  EXPECT_EQ(ctx.identifier, "com.harbourfox.desktop");
  EXPECT_EQ(ctx.package.name, "harbourFox");
  EXPECT_EQ(ctx.package.version, "0.1.0");
  // The version string 0.1.0 is also expected split into major 0, minor 1 and patch 0. Absent
  // authors and description are empty strings.
  EXPECT_EQ(ctx.package.major, 0u);
  EXPECT_EQ(ctx.package.minor, 1u);
  EXPECT_EQ(ctx.package.patch, 0u);
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "");
  EXPECT_EQ(ctx.package.package_name, "harbourfox-desktop");
  EXPECT_EQ(ctx.dev_address.scheme, "http");
  EXPECT_EQ(ctx.dev_address.port, 1420);
  EXPECT_EQ(ctx.dev_address.path, "/");
  EXPECT_EQ(ctx.frontend_dist, "../dist");
  EXPECT_FALSE(ctx.global_bridge_object);
  EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
}

// The names the shell uses come with the context: the page origin that web
// storage is kept under, the stored session's keyring entry, the user agent.
TEST(ProductContext, DesktopNamesFollowTheIdentity) {
  const auto& names = context().names;
  EXPECT_EQ(names.scheme, "harbourfox");
  EXPECT_EQ(names.origin, "harbourfox://localhost");
  EXPECT_EQ(names.secret_schema, "com.harbourfox.desktop.Session");
  EXPECT_EQ(names.secret_label, "harbourFox session");
  // Equals the package_name, then "-http/", then the version.
  EXPECT_EQ(names.user_agent, "harbourfox-desktop-http/0.1.0");
}

TEST(ProductContext, TheOneWindow) {
  const auto& ctx = context();
  // ASSERT stops the test before front() is called on an empty list.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "harbourFox");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.fullscreen);
  EXPECT_FALSE(w.maximized);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.javascript_disabled);
  // Every flag in this array must be on.
  const bool on[] = {w.drag_drop_enabled, w.resizable, w.maximizable,        w.minimizable,
                     w.closable,          w.focus,     w.focusable,          w.visible,
                     w.decorations,       w.shadow,    w.allow_link_preview, w.general_autofill_enabled};
  for (bool b : on) EXPECT_TRUE(b);
  // The optional position, size limits and user agent each test false when unset, so setting any
  // one of them fails here.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width || w.min_height || w.max_height || w.user_agent);
}

TEST(ProductContext, PolicyTextAndSecurity) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.csp,
            "default-src 'self' ipc: asset:; "
            "connect-src 'self' ipc: http://localhost:3000 https://service.harbourfox.example; "
            "style-src 'self' 'unsafe-inline' https://fonts.typeface.example; "
            "font-src 'self' https://files.typeface.example; "
            "img-src 'self' data: blob:");
  EXPECT_TRUE(ctx.security.csp_additions_allowed);
  EXPECT_FALSE(ctx.security.freeze_prototype);
  EXPECT_FALSE(ctx.security.asset_protocol);
}

TEST(ProductContext, WindowIconIsTheMark) {
  const auto& ctx = context();
  // 4096 bytes is 32 by 32 pixels of 4 RGBA bytes, the layout px relies on.
  ASSERT_EQ(ctx.window_icon_rgba.size(), 4096u);
  // Referenced where stored, not copied.
  EXPECT_EQ(ctx.window_icon_rgba.data(), run::inner(kWebFileTable).window_icon_rgba.data());
  // Pixel (x, y) starts at byte (y*32 + x)*4. For example, (16, 2) starts at byte 320 and (9, 9)
  // at byte 1188.
  const auto px = [&](int x, int y) { return ctx.window_icon_rgba.subspan((y * 32 + x) * 4, 4); };
  // Index 3 is the alpha byte.
  EXPECT_EQ(px(0, 0)[3], 0) << "rounded corners are transparent";
  const auto white = px(16, 2);
  EXPECT_EQ(std::vector<int>(white.begin(), white.end()), (std::vector<int>{255, 255, 255, 255}));
  for (auto [x, y] : {std::pair{9, 9}, {22, 9}, {9, 22}, {22, 22}}) {
    const auto blue = px(x, y);
    EXPECT_EQ(std::vector<int>(blue.begin(), blue.end()), (std::vector<int>{59, 130, 246, 255})) << x << "," << y;
  }
}

TEST(ProductWebFiles, StoredOrderLengthsAndDigests) {
  const auto& table = context().web_files;
  ASSERT_EQ(table.files.size(), 5u);
  // The context's table points at the stored file entries rather than copies of them.
  EXPECT_EQ(table.files.data(), kWebFileTable.files.data());
  const auto& main_js = table.files[0];
  const auto& lazy_js = table.files[1];
  // Stored order is main script, lazy script, page, stylesheet, worker. Only the prefix and suffix
  // of each hashed asset name are fixed, so only those are checked.
  EXPECT_TRUE(main_js.key.starts_with("/assets/index-") && main_js.key.ends_with(".js"));
  EXPECT_TRUE(lazy_js.key.starts_with("/assets/") && lazy_js.key.ends_with(".js"));
  EXPECT_EQ(table.files[2].key, "/index.html");
  EXPECT_TRUE(table.files[3].key.starts_with("/assets/index-") && table.files[3].key.ends_with(".css"));
  const auto& worker_js = table.files[4];
  EXPECT_TRUE(worker_js.key.starts_with("/assets/worker-") && worker_js.key.ends_with(".js"));

  for (const auto& f : table.files) {
    SCOPED_TRACE(std::string(f.key));
    // lookup must return the stored entry itself, and the contents from web_file_get must have
    // exactly unpacked_size bytes.
    EXPECT_EQ(table.lookup(f.key), &f);
    auto data = shell::web_file_get(table, f.key);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), f.unpacked_size);
  }
  // There are three script digests, in the order main, lazy, worker, and one page entry for
  // /index.html with an empty digest list.
  ASSERT_EQ(table.script_digests.size(), 3u);
  EXPECT_EQ(table.script_digests[0], sha256_source(*shell::web_file_get(table, main_js.key)));
  EXPECT_EQ(table.script_digests[1], sha256_source(*shell::web_file_get(table, lazy_js.key)));
  EXPECT_EQ(table.script_digests[2], sha256_source(*shell::web_file_get(table, worker_js.key)));
  for (auto d : table.script_digests) EXPECT_EQ(d.size(), 53u);
  ASSERT_EQ(table.page_digests.size(), 1u);
  EXPECT_EQ(table.page_digests[0].first, "/index.html");
  EXPECT_TRUE(table.page_digests[0].second.empty());

  // The page names the main script and the stylesheet; the main script names the lazy one and the worker.
  const auto page = *shell::web_file_get(table, "/index.html");
  const std::string page_text(page.begin(), page.end());
  EXPECT_NE(page_text.find(std::string(main_js.key)), std::string::npos);
  EXPECT_NE(page_text.find(std::string(table.files[3].key)), std::string::npos);
  // The page has no inline script tag, so the three file digests cover all of its scripts.
  EXPECT_EQ(page_text.find("<script>"), std::string::npos);
  const auto main_bytes = *shell::web_file_get(table, main_js.key);
  // Only the file name after the last slash is searched for, not the whole key.
  const std::string lazy_name(lazy_js.key.substr(lazy_js.key.rfind('/') + 1));
  EXPECT_NE(std::string(main_bytes.begin(), main_bytes.end()).find(lazy_name), std::string::npos);
  const std::string worker_name(worker_js.key.substr(worker_js.key.rfind('/') + 1));
  EXPECT_NE(std::string(main_bytes.begin(), main_bytes.end()).find(worker_name), std::string::npos);

  // lookup is exact: an empty key, a bare slash, a missing leading slash, a change of case or a
  // trailing slash all miss.
  for (const char* missing : {"", "/", "index.html", "/INDEX.HTML", "/index.html/"})
    EXPECT_EQ(table.lookup(missing), nullptr) << missing;
}

TEST(ProductWebFiles, PagePolicyNamesSelfAndEveryScriptDigest) {
  const auto& ctx = context();
  std::string lazy_upper(ctx.web_files.files[1].key);
  for (auto& c : lazy_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The root, an unknown route and an upper-cased script path that matches no key all get the
  // page. The page's policy is the context CSP plus a script-src of 'self' and the three digests
  // in stored order.
  for (const std::string path : {"/", "/machines/12", lazy_upper.c_str()}) {
    auto r = shell::serve_web_request(ctx, "harbourfox://localhost" + path, "harbourfox://localhost");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->content_type, "text/html") << path;
    std::string policy;
    for (const auto& [n, v] : r->headers)
      if (n == "Content-Security-Policy") policy = v;
    EXPECT_EQ(policy, ctx.csp + "; script-src 'self' " + std::string(ctx.web_files.script_digests[0]) + " " +
                          std::string(ctx.web_files.script_digests[1]) + " " +
                          std::string(ctx.web_files.script_digests[2]));
  }
  // Files 1 and 4, the lazy and worker scripts, are served as JavaScript when requested by their
  // exact keys.
  for (std::size_t i : {1u, 4u}) {
    auto script = shell::serve_web_request(ctx, "harbourfox://localhost" + std::string(ctx.web_files.files[i].key),
                                           "harbourfox://localhost");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script->content_type, "text/javascript");
  }
}

}  // namespace
