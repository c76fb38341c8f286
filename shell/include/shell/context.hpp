#pragma once
// The read-only application record fixed at build time and handed to the shell.
// The generator in tools/ writes the product's instance of it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/grants.hpp"
#include "shell/result.hpp"

namespace shell {

struct WebFile {
  std::string_view key;                  // "/index.html", "/assets/…"
  std::span<const std::uint8_t> brotli;  // one complete Brotli stream, stored in the program
  std::size_t unpacked_size;
};

// The embedded web document: the files, their lookup and the script digests.
struct WebFileTable {
  std::span<const WebFile> files;
  // Exact, case-sensitive lookup; returns nullptr when no file has that key.
  const WebFile* (*lookup)(std::string_view key);
  std::span<const std::string_view> script_digests;  // "'sha256-…'", main script first
  // Inline-script digests per page path.
  std::span<const std::pair<std::string_view, std::span<const std::string_view>>> page_digests;
};

// The hash behind a table's lookup. The generator looks for a seed under which
// every key of the table has a slot of its own; the lookup it writes hashes
// with the same function.
constexpr std::uint64_t web_file_key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // FNV's low bits depend only on the low bits of the input; fold the high ones in.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

struct WindowRecord {
  std::string label;
  bool create = true;
  std::string url;
  bool drag_drop_enabled = true;
  bool center = false;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  std::string title_bar_style = "visible";
  bool disable_input_accessory_view = false;
  std::string scroll_bar_style = "default";
  // Settings that carry no value in the product's record are left unset.
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  std::optional<std::string> user_agent;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;  // the package's name
};

// A parsed plain address such as the development server's.
struct Address {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

// "0.1.0" and "1.2.3-rc.1+build" forms; anything else is a failure.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
};
Result<Version> parse_version(std::string_view text);
// scheme "://" host [":" port] path; the port defaults to the scheme's.
Result<Address> parse_address(std::string_view text);

struct SecuritySettings {
  bool dev_csp = false;  // no separate development policy
  bool freeze_prototype = false;
  bool csp_additions_allowed = true;  // the shell may add the script digests
  bool asset_protocol = false;
  bool isolation = false;
};

// The product's names for what the shell makes of it on the desktop. The shell
// itself names nothing: every one of these comes with the context.
struct DesktopNames {
  std::string scheme;         // the URL scheme that serves the web document
  std::string origin;         // scheme "://" one fixed host: the origin of every page of the window
  std::string secret_schema;  // the credential store's schema of the stored secrets
  std::string secret_label;   // the label the credential store shows for a stored secret
  std::string user_agent;     // the HTTP client's "user-agent" when a page's request names none
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowRecord> windows;
  std::string csp;  // the stored policy text (no script-src)
  SecuritySettings security;
  bool global_bridge_object = false;
  std::string dev_url;
  Address dev_address;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::span<const std::uint8_t> window_icon_rgba;  // 32 × 32 × 4
  std::uint32_t window_icon_width = 32, window_icon_height = 32;
  BridgeGrants grants;
  WebFileTable web_files;
  DesktopNames names;
};

}  // namespace shell
