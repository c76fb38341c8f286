/*
 * Finds, with plain index scans over the built page and the settings text, the asset path a tag
 * names, the inline script elements, and whether text has the shape of an origin or a URL scheme,
 * and replaces ${NAME} references. The exported functions share only the character-class helpers
 * and the case-folded search. None keeps state, so they may be called in any order.
 */
#include "gen_text.hpp"

#include "core/ascii.hpp"

namespace tools {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Reuses the word test but rejects "_", so "my-host.local" passes and "my_host" fails.
bool is_host_char(char c) { return is_word_char(c) ? c != '_' : c == '.' || c == '-'; }

// Where `word` (lower case) stands in `text` from `from` on, in any letter case.
std::size_t find_folded(std::string_view text, std::string_view word, std::size_t from) {
  // The bound stops any read past the end. Only `text` is folded, so `word` must already be lower
  // case or it never matches.
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && shell::ascii_fold(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return at;
  }
  return std::string_view::npos;
}

// The qualifying value of `attribute` that starts at `at`, if one does.
std::optional<std::string> asset_value_at(std::string_view html, std::size_t at, std::string_view attribute,
                                          std::string_view ext) {
  constexpr std::string_view kAssets = "/assets/";
  // The caller's `at` is at least one past the tag's "<", so html[at - 1] is in range. A word
  // character there rejects "xsrc=".
  if (is_word_char(html[at - 1]) || html.substr(at, attribute.size()) != attribute) return std::nullopt;
  std::size_t open = at + attribute.size();
  if (html.substr(open, 2) != "=\"") return std::nullopt;
  open += 2;
  const std::size_t close = html.find('"', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = html.substr(open, close - open);
  // The size test needs at least one character between "/assets/" and `ext`: "/assets/.js" (11 = 8
  // + 3) fails, "/assets/a.js" passes.
  if (!value.starts_with(kAssets) || value.size() <= kAssets.size() + ext.size() || !value.ends_with(ext))
    return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> first_asset_reference(std::string_view html, std::string_view tag,
                                                 std::string_view attribute, std::string_view ext) {
  for (std::size_t start = html.find(tag); start != std::string_view::npos; start = html.find(tag, start + 1)) {
    const std::size_t first = start + tag.size();
    // With no ">", the tag runs to the end of the text. Positions are then walked backward, so the
    // first match found is the rightmost qualifying attribute.
    const std::size_t end = std::min(html.find('>', first), html.size());
    // The last attribute of the tag that qualifies.
    for (std::size_t at = end; at-- > first;)
      if (auto value = asset_value_at(html, at, attribute, ext)) return value;
  }
  return std::nullopt;
}

std::vector<ScriptElement> script_elements(std::string_view html) {
  constexpr std::string_view kOpen = "<script", kClose = "</script>";
  std::vector<ScriptElement> out;
  for (std::size_t start = find_folded(html, kOpen, 0); start != std::string_view::npos;) {
    const std::size_t name_end = start + kOpen.size();
    const std::size_t tag_end = html.find('>', name_end);
    // With no ">" there is no body to look for, so `close` stays npos and the opening is skipped
    // below.
    const std::size_t close = tag_end == std::string_view::npos ? tag_end : find_folded(html, kClose, tag_end + 1);
    // A following word character means a longer name such as "<scripts", which is not a script
    // element.
    if (name_end < html.size() && !is_word_char(html[name_end]) && close != std::string_view::npos) {
      out.push_back({std::string(html.substr(name_end, tag_end - name_end)),
                     std::string(html.substr(tag_end + 1, close - tag_end - 1))});
      // The scan resumes past "</script>", so a "<script" written inside the script's text is
      // never taken as a new element.
      start = find_folded(html, kOpen, close + kClose.size());
    } else {
      start = find_folded(html, kOpen, start + 1);
    }
  }
  return out;
}

bool is_origin(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) rest = text.substr(7);
  else if (text.starts_with("https://")) rest = text.substr(8);
  else return false;
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host)
    if (!is_host_char(c)) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = rest.substr(colon + 1);
  if (port.empty()) return false;
  for (char c : port)
    if (!is_digit(c)) return false;
  return true;
}

bool is_url_scheme(std::string_view text) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '.' || c == '-')) return false;
  return true;
}

std::string substitute_names(std::string_view text, const std::function<std::string(const std::string&)>& lookup) {
  std::string out;
  std::size_t last = 0;
  for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
    std::size_t end = at + 2;
    while (end < text.size() && is_word_char(text[end])) ++end;
    // For "${a b}", the name stops at the space, which is not "}". The scan moves one step on and
    // searches again.
    if (end == at + 2 || end == text.size() || text[end] != '}') {
      ++at;  // not a reference; one may start further on
      continue;
    }
    out.append(text.substr(last, at - last));
    out += lookup(std::string(text.substr(at + 2, end - at - 2)));
    // For "x${A}y" with A giving "1": at = 1 and end = 4, so "x" and "1" are appended and last
    // becomes 5. The tail then adds "y", giving "x1y".
    last = at = end + 1;
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace tools
