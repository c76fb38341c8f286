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

namespace shell {

struct WebFile {
  std::string_view key;                 // "/index.html", "/assets/…"
  std::span<const std::uint8_t> brotli; // one complete Brotli stream, stored in the program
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
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string crate_name;  // package name, "harbourfox-desktop"
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowRecord> windows;
  std::string csp;  // the stored policy text (no script-src)
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::span<const std::uint8_t> window_icon_rgba;  // 32 × 32 × 4
  std::uint32_t window_icon_width = 32, window_icon_height = 32;
  BridgeGrants grants;
  WebFileTable web_files;
};

}  // namespace shell
