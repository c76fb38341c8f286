/*
 * Turns the page's `clientConfig` JSON into a RequestConfig and refuses the whole call at the
 * first bad field, with a text naming it. Every field except url is optional. The method is
 * limited to letters, digits, "-" and "_" and is uppercased. Header names must be tokens, and
 * values must be free of line breaks and NUL. `data` takes one of three forms, and read_pieces
 * reads the pieced one. names_files and body_size answer questions about the result for the
 * caller.
 */
#include "http_request.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "common.hpp"

namespace shell {

namespace {

// CR or LF would end the header line early and NUL would cut the C string, so any one of them
// refuses the value.
bool header_text_ok(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

constexpr const char* kDataForms = "invalid args: `data` must be bytes, a list of byte values or {pieces}";

Result<std::vector<BodyPiece>> read_pieces(const Json& data) {
  auto list = data.find("pieces");
  // The object must hold exactly one key, `pieces`, and that key must hold a list.
  if (data.size() != 1 || list == data.end() || !list->is_array()) return fail(kDataForms);
  std::vector<BodyPiece> out;
  out.reserve(list->size());
  for (const auto& piece : *list) {
    BodyPiece p;
    // A text piece is kept as its bytes. A file piece must be an object of exactly path, size and
    // sha256, with size a non-negative integer.
    if (piece.is_string()) {
      p.text = piece.get<std::string>();
    } else if (piece.is_object() && piece.size() == 3 && piece.contains("path") && piece["path"].is_string() &&
               piece.contains("size") && piece["size"].is_number_integer() && piece["size"].get<std::int64_t>() >= 0 &&
               piece.contains("sha256") && piece["sha256"].is_string()) {
      p.file = piece["path"].get<std::string>();
      p.size = piece["size"].get<std::uint64_t>();
      p.sha256 = piece["sha256"].get<std::string>();
      if (p.file.find('\0') != std::string::npos)
        return fail("invalid args: a file piece's path holds a NUL character");
      // An empty path gives p.file[0] as the terminating '\0', so it is refused here as well,
      // which keeps an empty `file` meaning a text piece.
      if (p.file[0] != '/') return fail("invalid args: a file piece needs an absolute path: " + p.file);
      // Lowercased before the check, so upper-case hex is accepted and later compares equal to
      // GLib's lower-case digest.
      for (auto& c : p.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // 64 hex digits are the 32 bytes of a SHA-256 digest.
      if (p.sha256.size() != 64 || p.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return fail("invalid args: a file piece's sha256 must be 64 hexadecimal digits");
    } else {
      return fail("invalid args: a piece of `data` must be a text or {path, size, sha256}");
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

bool names_files(const RequestConfig& config) {
  return std::any_of(config.pieces.begin(), config.pieces.end(), [](const BodyPiece& p) { return !p.file.empty(); });
}

std::uint64_t body_size(const RequestConfig& config) {
  std::uint64_t n = config.body.size();
  // File pieces count by the size the page gave, not by the file on disk. For example, an "ab"
  // text and a 100-byte file make 102.
  for (const auto& p : config.pieces) n += p.file.empty() ? p.text.size() : p.size;
  return n;
}

Result<RequestConfig> read_request_config(const Json& args) {
  const Json* cfg = arg_optional(args, "clientConfig");
  // A missing or non-object clientConfig fails the call before any other field is read.
  if (!cfg || !cfg->is_object()) return fail("invalid args: `clientConfig` must be an object");
  RequestConfig out;
  if (auto m = cfg->find("method"); m != cfg->end() && !m->is_null()) {
    if (!m->is_string() || m->get<std::string>().empty()) return fail("invalid args: `method` must be a string");
    out.method = m->get<std::string>();
    for (char c : out.method)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
        return fail("invalid method " + out.method);
    // Uppercased after the character check, so "patch" becomes "PATCH".
    for (auto& c : out.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto url = arg_string(*cfg, "url");
  if (!url) return fail(url.error());
  auto parsed = parse_url(*url);
  if (!parsed) return fail("invalid URL: " + *url);
  out.url = std::move(*parsed);
  if (auto h = cfg->find("headers"); h != cfg->end() && !h->is_null()) {
    if (!h->is_array()) return fail("invalid args: `headers` must be a list of pairs");
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("invalid args: `headers` must be a list of pairs");
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      // libcurl gives ";" and ":" in a name meanings of their own: only tokens pass.
      if (!is_header_name(name)) return fail("invalid header name: " + name);
      if (!header_text_ok(value)) return fail("invalid header value for " + name);
      out.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (auto d = cfg->find("data"); d != cfg->end() && !d->is_null()) {
    // Any non-null `data` marks a body, even an empty list or zero bytes.
    out.has_body = true;
    if (d->is_binary()) {
      out.body = d->get_binary();
    } else if (d->is_array()) {
      out.body.reserve(d->size());
      for (const auto& b : *d) {
        // Each element must be an integer from 0 to 255, so 300 or -1 fails the whole call.
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return fail("invalid args: `data` must be a list of byte values");
        out.body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
    } else if (d->is_object()) {
      auto pieces = read_pieces(*d);
      if (!pieces) return fail(pieces.error());
      out.pieces = std::move(*pieces);
    } else {
      return fail(kDataForms);
    }
  }
  // Missing or null gives no value, and a negative or non-integer value fails. Larger values are
  // capped at 1 << 30, so 5000000000 becomes 1073741824.
  auto number = [&](const char* key) -> Result<std::optional<long>> {
    auto it = cfg->find(key);
    if (it == cfg->end() || it->is_null()) return std::optional<long>{};
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
      return fail(std::string("invalid args: `") + key + "` must be a number");
    return std::optional<long>(static_cast<long>(std::min<std::int64_t>(it->get<std::int64_t>(), 1 << 30)));
  };
  auto redirects = number("maxRedirections");
  if (!redirects) return fail(redirects.error());
  out.max_redirections = *redirects;
  auto timeout = number("connectTimeout");
  if (!timeout) return fail(timeout.error());
  out.connect_timeout_ms = *timeout;
  if (auto proxy = cfg->find("proxy"); proxy != cfg->end() && !proxy->is_null()) {
    auto option = read_proxy_option(*proxy);
    if (!option) return fail(option.error());
    out.proxy = std::move(*option);
  }
  // A danger value that is not an object is ignored, and both flags stay false.
  if (auto danger = cfg->find("danger"); danger != cfg->end() && danger->is_object()) {
    out.accept_invalid_certs = danger->value("acceptInvalidCerts", false);
    out.accept_invalid_hostnames = danger->value("acceptInvalidHostnames", false);
  }
  return out;
}

}  // namespace shell
