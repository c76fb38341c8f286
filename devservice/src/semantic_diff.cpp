#include "semantic_diff.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>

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

// Timer instance → preset, from calls such as `Delay(IN := x, PT := T#5S);`.
std::map<std::string, std::string> timers(const std::vector<std::string>& lines) {
  static const std::regex re(R"(([A-Za-z_]\w*)\s*\(.*\bPT\s*:=\s*(T#[\w.]+))", std::regex::icase);
  std::map<std::string, std::string> out;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, re)) out[m[1]] = m[2];
  }
  return out;
}

bool is_output_name(const std::string& name) {
  std::string n = lower(name);
  return n.rfind("%q", 0) == 0 || n.rfind("q_", 0) == 0 || n.rfind("do_", 0) == 0 || n.rfind("out_", 0) == 0;
}

// Output → the expression assigned to it (the last assignment wins).
std::map<std::string, std::string> outputs(const std::vector<std::string>& lines) {
  static const std::regex re(R"(^\s*(%?[A-Za-z_][\w.%]*)\s*:=\s*(.+?);?\s*$)");
  std::map<std::string, std::string> out;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, re) && is_output_name(m[1])) out[m[1]] = trim(m[2]);
  }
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
  static const std::regex re(R"(^\s*(%?[A-Za-z_][\w.%]*)\s*(:=|\())");
  std::smatch m;
  return std::regex_search(line, m, re) ? std::string(m[1]) : std::string();
}

double preset_ms(const std::string& preset) {
  // T#1H2M3S4MS, case-insensitive; enough to tell shorter from longer.
  std::string p = lower(preset.substr(2));
  double total = 0;
  static const std::regex part(R"((\d+(?:\.\d+)?)(ms|h|m|s|d))");
  for (std::sregex_iterator it(p.begin(), p.end(), part), end; it != end; ++it) {
    double v = std::stod((*it)[1]);
    std::string u = (*it)[2];
    total += u == "ms" ? v : u == "s" ? v * 1000 : u == "m" ? v * 60000 : u == "h" ? v * 3600000 : v * 86400000;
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
