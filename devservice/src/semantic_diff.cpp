#include "semantic_diff.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace devservice {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> code_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Comments never change behaviour; leave them out of the comparison.
    auto c = line.find("//");
    if (c != std::string::npos) line.erase(c);
    line = trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The statements are matched by hand, the way a regular expression would read
// them: `\s` is ASCII white space, a word character is a letter, digit or "_",
// and "any character" stops at a line end (a lone "\r" inside a line).
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word(char c) { return is_name_start(c) || is_digit(c); }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

std::size_t skip_spaces(const std::string& s, std::size_t at) {
  while (at < s.size() && is_space(s[at])) ++at;
  return at;
}
// Past the letters, digits and "_" at `at` (and "." and "%" when `name_marks`).
std::size_t skip_words(const std::string& s, std::size_t at, bool name_marks) {
  while (at < s.size() && (is_word(s[at]) || (name_marks && (s[at] == '.' || s[at] == '%')))) ++at;
  return at;
}
// Whether `word` (lower case) stands at `at`, in any letter case.
bool starts_folded(const std::string& s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((s[at + i] >= 'A' && s[at + i] <= 'Z' ? s[at + i] - 'A' + 'a' : s[at + i]) != word[i]) return false;
  return true;
}

// The preset of `PT := T#…` at `at` (a word starting there), empty when there is none.
std::string preset_at(const std::string& l, std::size_t at) {
  if (is_word(l[at - 1]) || !starts_folded(l, at, "pt")) return {};
  std::size_t i = skip_spaces(l, at + 2);
  if (l.compare(i, 2, ":=") != 0) return {};
  i = skip_spaces(l, i + 2);
  if (!starts_folded(l, i, "t#")) return {};
  std::size_t end = i + 2;
  while (end < l.size() && (is_word(l[end]) || l[end] == '.')) ++end;
  return end > i + 2 ? l.substr(i, end - i) : std::string();
}

// A call such as `Delay(IN := x, PT := T#5S)`, in any letter case: the first name
// followed by "(" with a preset after it (on the same line), and the last such preset.
std::optional<std::pair<std::string, std::string>> timer_call(const std::string& l) {
  for (std::size_t start = 0; start < l.size(); ++start) {
    if (!is_name_start(l[start])) continue;
    const std::size_t name_end = skip_words(l, start, false);
    const std::size_t paren = skip_spaces(l, name_end);
    if (paren >= l.size() || l[paren] != '(') continue;
    std::size_t limit = paren + 1;
    while (limit < l.size() && !is_line_end(l[limit])) ++limit;
    for (std::size_t at = limit; at-- > paren + 1;) {
      std::string preset = preset_at(l, at);
      if (!preset.empty()) return std::pair{l.substr(start, name_end - start), preset};
    }
  }
  return std::nullopt;
}

// Timer instance → preset, from calls such as `Delay(IN := x, PT := T#5S);`.
std::map<std::string, std::string> timers(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const auto& l : lines)
    if (auto call = timer_call(l)) out[call->first] = call->second;
  return out;
}

// Where the name that a statement starts with ends: optional white space, "%"
// and a letter or "_", then letters, digits, "_", "." and "%"; 0 for none.
std::pair<std::size_t, std::size_t> statement_name(const std::string& line) {
  std::size_t start = skip_spaces(line, 0), at = start;
  if (at < line.size() && line[at] == '%') ++at;
  if (at >= line.size() || !is_name_start(line[at])) return {0, 0};
  return {start, skip_words(line, at, true)};
}

bool is_output_name(const std::string& name) {
  std::string n = lower(name);
  return n.rfind("%q", 0) == 0 || n.rfind("q_", 0) == 0 || n.rfind("do_", 0) == 0 || n.rfind("out_", 0) == 0;
}

// The expression of `name := expression;` (the ";" and white space after it
// left out), when the whole line is such an assignment.
std::optional<std::pair<std::string, std::string>> assignment(const std::string& l) {
  const auto [start, name_end] = statement_name(l);
  if (name_end == 0) return std::nullopt;
  const std::size_t op = skip_spaces(l, name_end);
  if (l.compare(op, 2, ":=") != 0) return std::nullopt;
  const std::size_t spaces = op + 2;
  std::size_t end = l.size();  // the expression is what stands before end, and ";" before it if any
  while (end > spaces && is_space(l[end - 1])) --end;
  // At least one character of expression: when only spaces follow ":=", the last of them.
  for (std::size_t from = skip_spaces(l, spaces) + 1; from-- > spaces;) {
    std::size_t len = std::max(end, from + 1) - from;
    if (end >= from + 2 && l[end - 1] == ';') len = end - 1 - from;
    if (from + len > l.size()) continue;
    const std::string value = l.substr(from, len);
    if (std::none_of(value.begin(), value.end(), is_line_end))
      return std::pair{l.substr(start, name_end - start), value};
  }
  return std::nullopt;
}

// Output → the expression assigned to it (the last assignment wins).
std::map<std::string, std::string> outputs(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const auto& l : lines)
    if (auto a = assignment(l); a && is_output_name(a->first)) out[a->first] = trim(a->second);
  return out;
}

bool mentions_safety(const std::string& line) {
  static const char* const kSafetyWords[] = {"safety",    "estop", "e_stop",       "emergency",
                                             "interlock", "guard", "lightcurtain", "light_curtain"};
  std::string l = lower(line);
  return std::any_of(std::begin(kSafetyWords), std::end(kSafetyWords),
                     [&](const char* w) { return l.find(w) != std::string::npos; });
}

std::multiset<std::string> safety_lines(const std::vector<std::string>& lines) {
  std::multiset<std::string> out;
  for (const auto& l : lines)
    if (mentions_safety(l)) out.insert(l);
  return out;
}

// What a statement assigns or calls: "X" of "X := …" or "X(…)"; empty otherwise.
std::string statement_head(const std::string& line) {
  const auto [start, name_end] = statement_name(line);
  if (name_end == 0) return {};
  const std::size_t next = skip_spaces(line, name_end);
  if (line.compare(next, 2, ":=") != 0 && line.compare(next, 1, "(") != 0) return {};
  return line.substr(start, name_end - start);
}

double preset_ms(const std::string& preset) {
  // T#1H2M3S4MS, case-insensitive; enough to tell shorter from longer: each
  // number (digits, perhaps a fraction) directly followed by its unit counts.
  std::string p = lower(preset.substr(2));
  const auto digits_end = [&](std::size_t at) {
    while (at < p.size() && is_digit(p[at])) ++at;
    return at;
  };
  double total = 0;
  for (std::size_t at = 0; at < p.size();) {
    std::size_t end = digits_end(at);
    if (end == at) {
      ++at;
      continue;
    }
    if (end + 1 < p.size() && p[end] == '.' && digits_end(end + 1) > end + 1) end = digits_end(end + 1);
    std::string unit;
    if (p.compare(end, 2, "ms") == 0) unit = "ms";
    else if (end < p.size() && std::string_view("hmsd").find(p[end]) != std::string_view::npos) unit = p.substr(end, 1);
    if (unit.empty()) {
      ++at;
      continue;
    }
    const double v = std::stod(p.substr(at, end - at));
    total += unit == "ms"  ? v
             : unit == "s" ? v * 1000
             : unit == "m" ? v * 60000
             : unit == "h" ? v * 3600000
                           : v * 86400000;
    at = end + unit.size();
  }
  return total;
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
         (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// "N lines added, M lines removed"; a line found on both sides, wherever it stands, is unchanged.
std::string line_counts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::multiset<std::string> ma(a.begin(), a.end()), mb(b.begin(), b.end());
  std::size_t removed = 0, added = 0;
  for (const auto& l : ma) removed += mb.count(l) ? 0 : 1;
  for (const auto& l : mb) added += ma.count(l) ? 0 : 1;
  return std::to_string(added) + " lines added, " + std::to_string(removed) + " lines removed";
}

}  // namespace

bool is_structured_text(const std::string& path) {
  std::string p = lower(path);
  for (const char* ext : {".st", ".scl", ".stx", ".iecst"}) {
    std::string e = ext;
    if (p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

namespace {

using Changes = std::vector<SemanticChange>;
using Named = std::map<std::string, std::string>;

void timer_changes(const Named& ta, const Named& tb, Changes& out) {
  for (const auto& [name, preset] : tb) {
    auto it = ta.find(name);
    if (it == ta.end()) {
      out.push_back({"Timer " + name + " added with preset " + preset, false});
    } else if (lower(it->second) != lower(preset)) {
      bool shorter = preset_ms(preset) < preset_ms(it->second);
      out.push_back(
          {"Timer " + name + " preset changed from " + it->second + " to " + preset, shorter && mentions_safety(name)});
    }
  }
  for (const auto& [name, preset] : ta)
    if (!tb.count(name)) out.push_back({"Timer " + name + " removed (was " + preset + ")", mentions_safety(name)});
}

void output_changes(const Named& oa, const Named& ob, Changes& out) {
  for (const auto& [name, expr] : ob) {
    auto it = oa.find(name);
    if (it == oa.end()) {
      out.push_back({"Output " + name + " is now driven: " + name + " := " + expr, false});
    } else if (it->second != expr) {
      // An output that no longer depends on a safety condition it used to check is the classic risk.
      bool lost_safety = mentions_safety(it->second) && !mentions_safety(expr);
      out.push_back({"Output " + name + " logic changed from \"" + it->second + "\" to \"" + expr + "\"", lost_safety});
    }
  }
  for (const auto& [name, expr] : oa)
    if (!ob.count(name)) out.push_back({"Output " + name + " is no longer assigned", false});
}

// Safety statements, paired by what they assign or call, so an edit reads as one change.
// Statements about the names in `reported` (timers and outputs) are not reported twice.
void safety_changes(const std::vector<std::string>& a, const std::vector<std::string>& b,
                    const std::set<std::string>& reported, Changes& out) {
  auto sa = safety_lines(a), sb = safety_lines(b);
  std::map<std::string, std::vector<std::string>> gone, came;
  for (const auto& l : sa)
    if (!sb.count(l)) gone[statement_head(l)].push_back(l);
  for (const auto& l : sb)
    if (!sa.count(l)) came[statement_head(l)].push_back(l);
  for (auto& [head, lines] : gone) {
    auto other = came.find(head);
    if (!head.empty() && other != came.end() && lines.size() == 1 && other->second.size() == 1) {
      if (!reported.count(head))
        out.push_back(
            {"Safety interlock " + head + " changed from \"" + lines[0] + "\" to \"" + other->second[0] + "\"", true});
      came.erase(other);
      continue;
    }
    if (reported.count(head)) continue;
    for (const auto& l : lines) out.push_back({"Safety interlock removed: " + l, true});
  }
  for (const auto& [head, lines] : came) {
    if (reported.count(head)) continue;
    for (const auto& l : lines) out.push_back({"Safety interlock added: " + l, false});
  }
}

// Both versions of a structured-text file, different as text.
Changes structured_changes(const std::string& old_text, const std::string& new_text) {
  Changes out;
  auto a = code_lines(old_text), b = code_lines(new_text);
  auto ta = timers(a), tb = timers(b);
  timer_changes(ta, tb, out);
  auto oa = outputs(a), ob = outputs(b);
  output_changes(oa, ob, out);
  std::set<std::string> reported;
  for (const Named* names : {&ta, &tb, &oa, &ob})
    for (const auto& [name, _] : *names) reported.insert(name);
  safety_changes(a, b, reported, out);
  if (out.empty()) {
    if (a == b) {
      out.push_back({"Formatting or comment changes only", false});
    } else {
      out.push_back({"Logic changed: " + line_counts(a, b), false});
    }
  }
  return out;
}

}  // namespace

std::vector<SemanticChange> semantic_diff(const std::string& path, const std::optional<std::string>& old_text,
                                          const std::optional<std::string>& new_text) {
  std::vector<SemanticChange> out;
  if (!old_text && !new_text) return out;
  if (!old_text) {
    out.push_back({"New file with " + std::to_string(count_lines(*new_text)) + " lines", false});
    if (is_structured_text(path) && !safety_lines(code_lines(*new_text)).empty())
      out.push_back({"New program contains safety interlock logic — review before download", true});
    return out;
  }
  if (!new_text) {
    bool safety = is_structured_text(path) && !safety_lines(code_lines(*old_text)).empty();
    out.push_back({safety ? "File removed, including its safety interlock logic" : "File removed", safety});
    return out;
  }
  if (*old_text == *new_text) return out;
  if (!is_structured_text(path)) {
    out.push_back({"Content changed: " + line_counts(code_lines(*old_text), code_lines(*new_text)), false});
    return out;
  }
  return structured_changes(*old_text, *new_text);
}

}  // namespace devservice
