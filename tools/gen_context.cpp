// Build-time generator: turns host/app.json, host/settings.json, the grants in
// host/capabilities/, the window icon and the built web document in dist/ into
// C++ sources holding the application context.
//
//   gen_context <app.json> <settings.json> <capabilities dir> <icon.png> <dist dir> <out dir>
//
// Writes <out dir>/web_files.cpp, context.cpp and grants.cpp, each only when its
// text changed, so an unchanged web document does not recompile the table.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <brotli/encode.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/glib_handles.hpp"
#include "gen_text.hpp"
#include "grants_gen.hpp"
#include "shell/context.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

[[noreturn]] void die(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path)) {
    if (read_file(path) == text) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path.string());
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string out = "alignas(16) const std::uint8_t " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n  ";
    out += std::to_string(bytes[i]);
    out += ',';
  }
  return out + "\n};\n";
}

std::string sha256_digest_source(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) die("SHA-256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::vector<std::uint8_t> brotli_pack(std::string_view data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()))
    die("Brotli compression failed");
  out.resize(size);
  return out;
}

std::uint64_t find_perfect_seed(const std::vector<std::string>& keys) {
  for (std::uint64_t seed = 0; seed < 1'000'000; ++seed) {
    std::set<std::uint64_t> slots;
    for (const auto& k : keys) slots.insert(shell::web_file_key_hash(seed, k) % keys.size());
    if (slots.size() == keys.size()) return seed;
  }
  die("no perfect hash seed found");
}

struct DistFile {
  std::string key;
  std::string data;
};

// Orders the built document as the table stores it: main script, the lazily
// imported system-open script, the page, the stylesheet, then the workers the
// main script starts (scripts named worker-*). Anything else in
// dist/ means the web build changed shape, which the shell is not built for.
std::vector<DistFile> read_dist(const fs::path& dist) {
  if (!fs::is_directory(dist)) die("web build output missing: " + dist.string());
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), dist).generic_string();
    found["/" + rel] = read_file(entry.path());
  }
  auto page = found.find("/index.html");
  if (page == found.end()) die("dist/index.html missing");
  const std::string& html = page->second;

  const auto script = tools::first_asset_reference(html, "<script", "src", ".js");
  if (!script) die("the page names no main script");
  const std::string main_key = *script;
  const auto style = tools::first_asset_reference(html, "<link", "href", ".css");
  if (!style) die("the page names no stylesheet");
  const std::string css_key = *style;
  if (!found.count(main_key)) die("main script missing: " + main_key);
  if (!found.count(css_key)) die("stylesheet missing: " + css_key);

  std::vector<std::string> other_scripts;
  std::vector<std::string> workers;
  std::vector<std::string> unexpected;
  for (const auto& [key, data] : found) {
    if (key == main_key || key == css_key || key == "/index.html") continue;
    if (key.starts_with("/assets/worker-") && key.ends_with(".js")) workers.push_back(key);
    else if (key.size() > 3 && key.ends_with(".js") && key.starts_with("/assets/")) other_scripts.push_back(key);
    else unexpected.push_back(key);
  }
  if (!unexpected.empty()) die("unexpected file in the web build: " + unexpected.front());
  if (other_scripts.size() != 1)
    die("the web build must hold exactly one lazily imported script, found " + std::to_string(other_scripts.size()));
  const std::string lazy_key = other_scripts.front();
  const std::string lazy_name = lazy_key.substr(lazy_key.rfind('/') + 1);
  if (found[main_key].find(lazy_name) == std::string::npos) die("the main script does not import " + lazy_name);

  std::vector<DistFile> files{
      {main_key, found[main_key]}, {lazy_key, found[lazy_key]}, {"/index.html", html}, {css_key, found[css_key]}};
  for (const auto& key : workers) {
    const std::string name = key.substr(key.rfind('/') + 1);
    if (found[main_key].find(name) == std::string::npos) die("the main script does not start " + name);
    files.push_back({key, found[key]});
  }
  return files;
}

std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  for (auto& element : tools::script_elements(html))
    if (element.attributes.find("src=") == std::string::npos) out.push_back(std::move(element.text));
  return out;
}

std::string emit_web_files(const std::vector<DistFile>& files) {
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const std::uint64_t seed = find_perfect_seed(keys);
  std::vector<std::size_t> slot_to_index(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    slot_to_index[shell::web_file_key_hash(seed, keys[i]) % keys.size()] = i;

  std::string out =
      "// Generated by tools/gen_context from dist/. Do not edit.\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n"
      "#include \"shell/context.hpp\"\n\n"
      "namespace harbourfox_desktop_lib::generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "// " + files[i].key + "\n";
    out += byte_array("kFile" + std::to_string(i), brotli_pack(files[i].data));
  }
  out += "\nconstexpr shell::WebFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out += "  {" + cpp_string(files[i].key) + ", std::span<const std::uint8_t>(kFile" + std::to_string(i) + "), " +
           std::to_string(files[i].data.size()) + "u},\n";
  out += "};\n\n";
  out += "constexpr std::uint64_t kLookupSeed = " + std::to_string(seed) + "ull;\n";
  out += "constexpr std::size_t kSlots[] = {";
  for (auto idx : slot_to_index) out += std::to_string(idx) + ",";
  out += "};\n\n";
  out +=
      "const shell::WebFile* lookup(std::string_view key) {\n"
      "  const std::uint64_t h = shell::web_file_key_hash(kLookupSeed, key);\n"
      "  const shell::WebFile& f = kFiles[kSlots[h % std::size(kFiles)]];\n"
      "  return f.key == key ? &f : nullptr;\n"
      "}\n\n";

  out += "constexpr std::string_view kScriptDigests[] = {\n";
  for (const auto& f : files)
    if (f.key.ends_with(".js")) out += "  " + cpp_string(sha256_digest_source(f.data)) + ",\n";
  out += "};\n\n";

  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const auto& f : files)
    if (f.key.ends_with(".html")) {
      std::vector<std::string> digests;
      for (const auto& s : inline_scripts(f.data)) digests.push_back(sha256_digest_source(s));
      pages.emplace_back(f.key, digests);
    }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += "constexpr std::string_view kPage" + std::to_string(i) + "Digests[] = {";
    for (const auto& d : pages[i].second) out += cpp_string(d) + ", ";
    if (pages[i].second.empty()) out += "\"\"";  // arrays cannot be empty; the span below excludes it
    out += "};\n";
  }
  out += "constexpr std::pair<std::string_view, std::span<const std::string_view>> kPageDigests[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i)
    out += "  {" + cpp_string(pages[i].first) + ", std::span<const std::string_view>(kPage" + std::to_string(i) +
           "Digests, " + std::to_string(pages[i].second.size()) + ")},\n";
  out += "};\n\n}  // namespace\n\n";
  out +=
      "extern const shell::WebFileTable kWebFileTable;\n"
      "constinit const shell::WebFileTable kWebFileTable{kFiles, &lookup, kScriptDigests, kPageDigests};\n\n"
      "}  // namespace harbourfox_desktop_lib::generated\n";
  return out;
}

std::string require_origin(const json& settings, const std::string& name) {
  if (!settings.contains(name) || !settings[name].is_string()) die("settings.json lacks " + name);
  const std::string v = settings[name];
  if (!tools::is_origin(v)) die("settings.json: " + name + " must be an origin (scheme://host), got " + v);
  return v;
}

std::string policy_text(const ordered_json& csp, const json& settings) {
  std::string out;
  for (const auto& directive : csp) {
    if (!directive.is_array() || directive.empty()) die("app.json: a policy directive must be a list");
    if (!out.empty()) out += "; ";
    bool first = true;
    for (const auto& part : directive) {
      std::string word = part.get<std::string>();
      if (word.starts_with("${") && word.ends_with("}"))
        word = require_origin(settings, word.substr(2, word.size() - 3));
      if (!first) out += ' ';
      out += word;
      first = false;
    }
  }
  return out;
}

// Window record keys of app.json and the fields they fill.
struct WindowField {
  const char* key;
  const char* field;
  enum Kind { text, boolean, number, optional_number, optional_text } kind;
};
constexpr WindowField kWindowFields[] = {
    {"label", "label", WindowField::text},
    {"create", "create", WindowField::boolean},
    {"url", "url", WindowField::text},
    {"dragDropEnabled", "drag_drop_enabled", WindowField::boolean},
    {"center", "center", WindowField::boolean},
    {"x", "x", WindowField::optional_number},
    {"y", "y", WindowField::optional_number},
    {"width", "width", WindowField::number},
    {"height", "height", WindowField::number},
    {"minWidth", "min_width", WindowField::optional_number},
    {"minHeight", "min_height", WindowField::optional_number},
    {"maxWidth", "max_width", WindowField::optional_number},
    {"maxHeight", "max_height", WindowField::optional_number},
    {"resizable", "resizable", WindowField::boolean},
    {"maximizable", "maximizable", WindowField::boolean},
    {"minimizable", "minimizable", WindowField::boolean},
    {"closable", "closable", WindowField::boolean},
    {"title", "title", WindowField::text},
    {"fullscreen", "fullscreen", WindowField::boolean},
    {"focus", "focus", WindowField::boolean},
    {"focusable", "focusable", WindowField::boolean},
    {"transparent", "transparent", WindowField::boolean},
    {"maximized", "maximized", WindowField::boolean},
    {"visible", "visible", WindowField::boolean},
    {"decorations", "decorations", WindowField::boolean},
    {"alwaysOnBottom", "always_on_bottom", WindowField::boolean},
    {"alwaysOnTop", "always_on_top", WindowField::boolean},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", WindowField::boolean},
    {"contentProtected", "content_protected", WindowField::boolean},
    {"skipTaskbar", "skip_taskbar", WindowField::boolean},
    {"titleBarStyle", "title_bar_style", WindowField::text},
    {"hiddenTitle", "hidden_title", WindowField::boolean},
    {"acceptFirstMouse", "accept_first_mouse", WindowField::boolean},
    {"shadow", "shadow", WindowField::boolean},
    {"incognito", "incognito", WindowField::boolean},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", WindowField::boolean},
    {"browserExtensionsEnabled", "browser_extensions_enabled", WindowField::boolean},
    {"useHttpsScheme", "use_https_scheme", WindowField::boolean},
    {"javascriptDisabled", "javascript_disabled", WindowField::boolean},
    {"allowLinkPreview", "allow_link_preview", WindowField::boolean},
    {"disableInputAccessoryView", "disable_input_accessory_view", WindowField::boolean},
    {"scrollBarStyle", "scroll_bar_style", WindowField::text},
    {"generalAutofillEnabled", "general_autofill_enabled", WindowField::boolean},
    {"userAgent", "user_agent", WindowField::optional_text},
};

std::string number_literal(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  std::string t = s.str();
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

std::string emit_window(const ordered_json& w) {
  std::string out = "  {\n    shell::WindowRecord w;\n";
  for (const auto& [key, value] : w.items()) {
    const auto* f = std::find_if(std::begin(kWindowFields), std::end(kWindowFields),
                                 [&](const WindowField& x) { return key == x.key; });
    if (f == std::end(kWindowFields)) die("app.json: unknown window setting " + key);
    if (value.is_null()) continue;
    std::string v;
    switch (f->kind) {
      case WindowField::text:
      case WindowField::optional_text:
        v = cpp_string(value.get<std::string>());
        break;
      case WindowField::boolean:
        v = value.get<bool>() ? "true" : "false";
        break;
      case WindowField::number:
      case WindowField::optional_number:
        v = number_literal(value.get<double>());
        break;
    }
    out += std::string("    w.") + f->field + " = " + v + ";\n";
  }
  return out + "    ctx.windows.push_back(std::move(w));\n  }\n";
}

std::vector<std::uint8_t> decode_icon(const fs::path& png) {
  shell::GErrorSlot error;
  shell::GObjectPtr<GdkPixbuf> raw(gdk_pixbuf_new_from_file(png.c_str(), error.out()));
  if (!raw) die("cannot decode " + png.string() + ": " + (error ? error.get()->message : "unknown error"));
  shell::GObjectPtr<GdkPixbuf> pix(gdk_pixbuf_add_alpha(raw.get(), FALSE, 0, 0, 0));
  const int w = gdk_pixbuf_get_width(pix.get()), h = gdk_pixbuf_get_height(pix.get());
  if (w != 32 || h != 32 || gdk_pixbuf_get_bits_per_sample(pix.get()) != 8)
    die("the window icon must be 32 x 32 with 8 bits a channel");
  const int stride = gdk_pixbuf_get_rowstride(pix.get());
  const guint8* px = gdk_pixbuf_read_pixels(pix.get());
  std::vector<std::uint8_t> rgba;
  rgba.reserve(32 * 32 * 4);
  for (int y = 0; y < h; ++y) rgba.insert(rgba.end(), px + y * stride, px + y * stride + w * 4);
  return rgba;
}

// What the shell calls the product on the desktop, all from its identity: the
// scheme is the product name in lower case with one fixed host, so every page
// has the same origin on every run.
shell::DesktopNames desktop_names(const ordered_json& app) {
  const std::string product = app.at("productName");
  std::string scheme;
  for (unsigned char c : product) scheme += static_cast<char>(std::tolower(c));
  if (!tools::is_url_scheme(scheme)) die("app.json: the product name cannot be a URL scheme: " + product);
  return {scheme, scheme + "://localhost", app.at("identifier").get<std::string>() + ".Session", product + " session",
          app.at("package").at("name").get<std::string>() + "-http/" + app.at("version").get<std::string>()};
}

std::string emit_context(const ordered_json& app, const json& settings, const std::vector<std::uint8_t>& icon) {
  const auto& pkg = app.at("package");
  const auto& security = app.at("app").at("security");
  std::string out =
      "// Generated by tools/gen_context from host/app.json. Do not edit.\n"
      "#include <cstdint>\n#include <stdexcept>\n#include <string>\n"
      "#include \"shell/context.hpp\"\n\n"
      "namespace harbourfox_desktop_lib::generated {\nshell::BridgeGrants make_bridge_grants();\n"
      "namespace {\n" +
      byte_array("kWindowIcon", icon) +
      "}  // namespace\n}  // namespace harbourfox_desktop_lib::generated\n\n"
      "namespace harbourfox_desktop_lib::run {\n\n"
      "shell::ApplicationContext inner(const shell::WebFileTable& web_files) {\n"
      "  shell::ApplicationContext ctx;\n";
  const std::string version = app.at("version");
  out += "  ctx.product_name = " + cpp_string(app.at("productName").get<std::string>()) + ";\n";
  out += "  ctx.version = " + cpp_string(version) + ";\n";
  out += "  ctx.identifier = " + cpp_string(app.at("identifier").get<std::string>()) + ";\n";
  out +=
      "  const auto version = shell::parse_version(ctx.version);\n"
      "  if (!version) throw std::runtime_error(\"invalid version: \" + version.error());\n";
  out +=
      "  ctx.package.name = ctx.product_name;\n  ctx.package.version = ctx.version;\n"
      "  ctx.package.major = version->major;\n  ctx.package.minor = version->minor;\n"
      "  ctx.package.patch = version->patch;\n";
  out += "  ctx.package.authors = " + cpp_string(pkg.at("authors").get<std::string>()) + ";\n";
  out += "  ctx.package.description = " + cpp_string(pkg.at("description").get<std::string>()) + ";\n";
  out += "  ctx.package.package_name = " + cpp_string(pkg.at("name").get<std::string>()) + ";\n";
  const shell::DesktopNames names = desktop_names(app);
  out += "  ctx.names.scheme = " + cpp_string(names.scheme) + ";\n";
  out += "  ctx.names.origin = " + cpp_string(names.origin) + ";\n";
  out += "  ctx.names.secret_schema = " + cpp_string(names.secret_schema) + ";\n";
  out += "  ctx.names.secret_label = " + cpp_string(names.secret_label) + ";\n";
  out += "  ctx.names.user_agent = " + cpp_string(names.user_agent) + ";\n";
  for (const auto& w : app.at("app").at("windows")) out += emit_window(w);
  out += "  ctx.csp = " + cpp_string(policy_text(security.at("csp"), settings)) + ";\n";
  out += "  ctx.security.dev_csp = " + std::string(security.at("devCsp").is_null() ? "false" : "true") + ";\n";
  out += "  ctx.security.freeze_prototype = " +
         std::string(security.at("freezePrototype").get<bool>() ? "true" : "false") + ";\n";
  out += "  ctx.security.csp_additions_allowed = " +
         std::string(security.at("dangerousDisableAssetCspModification").get<bool>() ? "false" : "true") + ";\n";
  out += "  ctx.security.asset_protocol = " +
         std::string(security.at("assetProtocol").at("enable").get<bool>() ? "true" : "false") + ";\n";
  out += "  ctx.security.isolation = " + std::string(security.at("isolation").is_null() ? "false" : "true") + ";\n";
  out += "  ctx.global_bridge_object = " +
         std::string(app.at("app").at("withGlobalBridge").get<bool>() ? "true" : "false") + ";\n";
  out += "  ctx.dev_url = " + cpp_string(app.at("build").at("devUrl").get<std::string>()) + ";\n";
  out +=
      "  auto dev = shell::parse_address(ctx.dev_url);\n"
      "  if (!dev) throw std::runtime_error(\"invalid development server address: \" + dev.error());\n"
      "  ctx.dev_address = std::move(*dev);\n";
  out += "  ctx.frontend_dist = " + cpp_string(app.at("build").at("frontendDist").get<std::string>()) + ";\n";
  for (const auto& icon_path : app.at("bundle").at("icon"))
    out += "  ctx.bundle_icons.push_back(" + cpp_string(icon_path.get<std::string>()) + ");\n";
  out +=
      "  ctx.window_icon_rgba = std::span<const std::uint8_t>(generated::kWindowIcon);\n"
      "  ctx.window_icon_width = 32;\n  ctx.window_icon_height = 32;\n"
      "  ctx.grants = generated::make_bridge_grants();\n"
      "  ctx.web_files = web_files;\n"
      "  return ctx;\n}\n\n}  // namespace harbourfox_desktop_lib::run\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: gen_context <app.json> <settings.json> <capabilities dir> <icon.png> <dist dir> <out dir>\n";
    return 2;
  }
  try {
    const ordered_json app = ordered_json::parse(read_file(argv[1]));
    const json settings = json::parse(read_file(argv[2]));
    const json capabilities = tools::read_capabilities(argv[3]);
    const auto icon = decode_icon(argv[4]);
    const auto files = read_dist(argv[5]);
    const fs::path out = argv[6];
    fs::create_directories(out);
    write_if_changed(out / "web_files.cpp", emit_web_files(files));
    write_if_changed(out / "context.cpp", emit_context(app, settings, icon));
    write_if_changed(out / "grants.cpp", tools::emit_bridge_grants(capabilities, settings));
  } catch (const std::exception& e) {
    std::cerr << "gen_context: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
