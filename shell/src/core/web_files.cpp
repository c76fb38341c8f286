/*
 * Answers requests on the window's app scheme from the embedded table of Brotli-packed files.
 * serve_web_request reduces the URL to a path with web_request_path and tries that path and its
 * fallbacks through web_file_get, which unpacks with unpack_brotli. It types the bytes with
 * web_content_type and, for HTML files, adds a Content-Security-Policy header. When the context
 * allows additions, build_page_policy writes fresh numbers over the page's nonce placeholders and
 * adds them, 'self' and the page's script digests to the stored policy, using parse_policy and
 * write_policy. The numbers come from a NonceSource, system_nonce by default.
 */
#include "core/web_files.hpp"
#include "core/ascii.hpp"
#include "core/percent.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace shell {

// One 4096-byte stack buffer is filled each round and appended to out. The reserve uses the stored
// unpacked size when known, else the packed size.
std::optional<Bytes> unpack_brotli(std::span<const std::uint8_t> packed, std::size_t size_hint) {
  constexpr std::size_t kStep = 4096;
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  Bytes out;
  out.reserve(size_hint ? size_hint : packed.size());
  std::uint8_t buffer[kStep];
  std::size_t consumed = 0;
  for (;;) {
    // Feed at most one step of input at a time, straight from the stored bytes.
    std::size_t avail_in = std::min(kStep, packed.size() - consumed);
    const std::uint8_t* next_in = packed.data() + consumed;
    const std::size_t offered = avail_in;
    std::size_t avail_out = kStep;
    std::uint8_t* next_out = buffer;
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_in by what it read and avail_out by what it wrote, so the first
    // kStep - avail_out bytes of buffer are new output.
    consumed += offered - avail_in;
    out.insert(out.end(), buffer, buffer + (kStep - avail_out));
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream mean the stored data is not one stream.
        if (consumed != packed.size()) return std::nullopt;
        return out;
      // The buffer filled up; the next round empties it into out and continues.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == packed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<Bytes> web_file_get(const WebFileTable& table, std::string_view key) {
  // A table without a lookup function holds no files.
  if (!table.lookup) return std::nullopt;
  const WebFile* file = table.lookup(key);
  if (!file) return std::nullopt;
  return unpack_brotli(file->brotli, file->unpacked_size);
}

std::vector<std::string> web_page_digests(const WebFileTable& table, std::string_view page_key) {
  // The table's script digests come first. Then the digests of every page_digests entry equal to
  // the key are appended, one entry after another.
  std::vector<std::string> out(table.script_digests.begin(), table.script_digests.end());
  for (const auto& [page, digests] : table.page_digests)
    if (page == page_key) out.insert(out.end(), digests.begin(), digests.end());
  return out;
}

namespace {

// Replaces every invalid UTF-8 sequence by U+FFFD, one per maximal bad prefix.
std::string repair_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    const unsigned char c = byte(i);
    std::size_t len = 0;
    // lo and hi bound only the second byte. They exclude overlong forms (E0, F0), surrogates (ED)
    // and code points past U+10FFFF (F4). Every later byte must be 0x80..0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) {
      len = 4;
      hi = 0x8F;
    }
    // Bytes 0x80..0xC1 and 0xF5..0xFF cannot start a sequence, so each is replaced on its own.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t k = 1;
    // k stops at the first byte out of range or at the end of the input, and the k bytes read
    // share one U+FFFD. Example: E2 82 41 gives U+FFFD, then "A", because 41 is read again as a
    // character of its own.
    for (; k < len && i + k < in.size(); ++k) {
      const unsigned char b = byte(i + k);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    }
    if (k == len) {
      out.append(in, i, len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

}  // namespace

std::string web_request_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(origin)) path = url.substr(origin.size());
  // Only one trailing slash is removed, so "/" alone becomes "".
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding can produce invalid UTF-8, such as %FF; the repair turns it into U+FFFD.
  return repair_utf8(percent_decode_lenient(path));
}

std::string web_content_type(std::string_view path, const Bytes& content) {
  // Signatures: only the forms a served file can carry.
  std::string_view text(reinterpret_cast<const char*>(content.data()), std::min<std::size_t>(content.size(), 512));
  std::size_t start = text.find_first_not_of(" \t\r\n\f");
  if (start != std::string_view::npos) {
    const std::string head = ascii_lower(text.substr(start, 16));
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<!--"})
      if (head.starts_with(tag)) return "text/html";
  }
  // The binary signatures must sit at the very start; no whitespace is skipped for them.
  static const std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"}, {"GIF87a", "image/gif"}, {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},     {"wOF2", "font/woff2"},  {"wOFF", "font/woff"}};
  for (const auto& [magic, type] : kSignatures)
    if (text.starts_with(magic)) return std::string(type);

  // The extension is taken after the last dot of the last segment, so a.tar.JS gives js. A missing
  // or unknown extension falls through to text/html.
  const auto slash = path.rfind('/');
  const auto name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : ascii_lower(name.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"},  {"css", "text/css"},
      {"html", "text/html"},     {"htm", "text/html"},        {"json", "application/json"},
      {"svg", "image/svg+xml"},  {"png", "image/png"},        {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},   {"wasm", "application/wasm"}};
  for (const auto& [e, type] : kByExtension)
    if (ext == e) return std::string(type);
  return "text/html";
}

std::vector<PolicyDirective> parse_policy(std::string_view text) {
  std::vector<PolicyDirective> out;
  while (!text.empty()) {
    const auto semi = text.find(';');
    std::string_view part = text.substr(0, semi);
    // After the last part, text becomes empty and the loop ends. Empty parts, such as the one
    // after a trailing ";", are skipped.
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    const auto first = part.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    part = part.substr(first, part.find_last_not_of(" \t") - first + 1);
    PolicyDirective d;
    std::size_t pos = 0;
    bool name = true;
    // Words are split on single spaces only, and the empty words that repeated spaces leave are
    // skipped. The first word is the name and every later word a source. Example: "default-src
    // 'self'; img-src data: " gives default-src with 'self' and img-src with data:.
    while (pos <= part.size()) {
      const auto space = part.find(' ', pos);
      const auto word = part.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
      if (!word.empty()) {
        if (name) d.first = word;
        else d.second.emplace_back(word);
        name = false;
      }
      if (space == std::string_view::npos) break;
      pos = space + 1;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Directives are joined with "; " and sources with single spaces. The example above is written
// back as "default-src 'self'; img-src data:".
std::string write_policy(const std::vector<PolicyDirective>& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += ' ' + s;
  }
  return out;
}

std::uint64_t system_nonce() {
  std::uint64_t value = 0;
  std::size_t got = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  // getrandom may deliver fewer bytes than asked for, so the loop continues until all eight have
  // arrived. EINTR is retried; any other failure, or a call that delivers nothing, ends the
  // process with abort.
  while (got < sizeof value) {
    const ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("failed to get random bytes\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

namespace {

// Writes a fresh number over every placeholder and returns the numbers in order.
std::vector<std::uint64_t> fill_nonces(std::string& page, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<std::uint64_t> numbers;
  // The search resumes after the inserted digits, so each placeholder is replaced exactly once.
  // Example: two placeholders and a source giving 7, then 9, become "7" and "9", and the function
  // returns {7, 9}.
  for (std::size_t pos = page.find(placeholder); pos != std::string::npos; pos = page.find(placeholder, pos)) {
    const std::uint64_t n = nonce();
    const std::string text = std::to_string(n);
    page.replace(pos, placeholder.size(), text);
    pos += text.size();
    numbers.push_back(n);
  }
  return numbers;
}

void extend_directive(std::vector<PolicyDirective>& policy, std::string_view name,
                      const std::vector<std::uint64_t>& nonces, const std::vector<std::string>& digests) {
  // With nothing to add, the directive is left as stored; not even 'self' is added.
  if (nonces.empty() && digests.empty()) return;
  // The first directive with that name is extended. When none exists, one is appended at the end.
  auto it = std::find_if(policy.begin(), policy.end(), [&](const PolicyDirective& d) { return d.first == name; });
  if (it == policy.end()) {
    policy.emplace_back(std::string(name), std::vector<std::string>{});
    it = std::prev(policy.end());
  }
  auto& sources = it->second;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  // A nonce of 7 is written as 'nonce-7'.
  for (auto n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
  sources.insert(sources.end(), digests.begin(), digests.end());
}

}  // namespace

std::string build_page_policy(std::string_view stored_policy, std::string& page,
                              const std::vector<std::string>& script_digests, const NonceSource& nonce) {
  auto policy = parse_policy(stored_policy);
  // Script placeholders are filled before style placeholders, so nonces are drawn in that order.
  // style-src receives nonces only, no digests.
  extend_directive(policy, "script-src", fill_nonces(page, kScriptNoncePlaceholder, nonce), script_digests);
  extend_directive(policy, "style-src", fill_nonces(page, kStyleNoncePlaceholder, nonce), {});
  return write_policy(policy);
}

Result<WebResponse> serve_web_request(const ApplicationContext& app, std::string_view url, std::string_view origin,
                                      const WebLog& log, const NonceSource& nonce) {
  std::string path = web_request_path(url, origin);
  // An empty path means index.html. Otherwise one leading slash is dropped, so "/docs" becomes
  // "docs" and the candidates are /docs, /docs.html, /docs/index.html and /index.html.
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  std::optional<Bytes> body;
  std::string key;
  // The first candidate found wins. Each miss that has a later candidate is logged, for example
  // "asset /docs not found; fallback to /docs.html".
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    body = web_file_get(app.web_files, candidates[i]);
    if (body) {
      key = candidates[i];
      break;
    }
    if (log && i + 1 < std::size(candidates))
      log("asset " + candidates[i] + " not found; fallback to " + candidates[i + 1]);
  }
  // This happens only when /index.html is missing too.
  if (!body) return fail("asset not found: " + path);

  WebResponse response;
  response.content_type = web_content_type(path, *body);
  // The test uses the key that was found, so an HTML file reached by fallback also gets a policy.
  // Without additions the stored policy is sent unchanged and the placeholders stay in the page.
  if (key.ends_with(".html") && app.security.csp_additions_allowed) {
    std::string page(body->begin(), body->end());
    const std::string policy = build_page_policy(app.csp, page, web_page_digests(app.web_files, key), nonce);
    body->assign(page.begin(), page.end());
    response.headers.emplace_back("Content-Security-Policy", policy);
  } else if (key.ends_with(".html")) {
    response.headers.emplace_back("Content-Security-Policy", app.csp);
  }
  response.headers.emplace_back("Content-Type", response.content_type);
  // The header carries the origin exactly as the caller gave it.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.body = std::move(*body);
  return response;
}

}  // namespace shell
