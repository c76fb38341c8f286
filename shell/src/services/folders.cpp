/*
 * Maps folder numbers to absolute paths. The paths are built from the home, app-data and cache
 * folders in Folders and from the XDG and TMPDIR environment variables. The file also checks byte
 * strings for well-formed UTF-8.
 */
#include "folders.hpp"

#include <cstdlib>
#include <filesystem>

namespace shell {

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is unset, empty or relative falls back to `fallback`.
  return v && *v == '/' ? std::string(v) : fallback;
}

std::string trim(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The identifier is the last component of the app-data folder, so "/home/u/.local/share/org.x/"
// gives "org.x".
std::string identifier_of(const Folders& f) { return std::filesystem::path(trim(f.app_data)).filename().string(); }

}  // namespace

Result<std::string> base_directory(long long n, const Folders& f) {
  const std::string home = trim(f.home);
  const std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
  const std::string data = env_or("XDG_DATA_HOME", home + "/.local/share");
  const std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache");
  // Numbers not listed fail with a message that names the number. Several numbers share one
  // folder, such as 4 and 5.
  switch (n) {
    case 2:
      return trim(cache);
    case 3:
      return trim(config);
    case 4:
    case 5:
      return trim(data);
    case 12:
      return trim(env_or("TMPDIR", "/tmp"));
    case 13:
      return trim(config) + "/" + identifier_of(f);
    case 14:
    case 15:
      return trim(f.app_data);
    case 16:
      return trim(f.cache);
    case 17:
      return trim(data) + "/" + identifier_of(f) + "/logs";
    case 21:
      return home;
    default:
      return fail("unknown path: base directory " + std::to_string(n) + " is not available");
  }
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned cp;
    // An ASCII byte stands alone. A lead byte sets a length of 2 to 4 and its payload bits, and
    // any other byte where a lead is expected fails.
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, code points above U+10FFFF and surrogates. For example, C0 80
    // decodes to 0 with length 2 and fails.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace shell
