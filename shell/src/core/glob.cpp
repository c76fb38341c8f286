/*
 * Matches glob patterns against window labels and slash-separated paths. Labels go straight to
 * wildcard; paths are split into non-empty components and matched one at a time by
 * match_components, which hands each plain component to wildcard with the hidden-name rule on and
 * handles "**" by recursion.
 */
#include "glob.hpp"

#include <string>
#include <vector>

namespace shell {

namespace {

// Classic wildcard matcher with single-star backtracking.
bool wildcard(std::string_view p, std::string_view t, bool leading_dot_rule) {
  if (leading_dot_rule && !t.empty() && t[0] == '.' && !p.empty() && (p[0] == '*' || p[0] == '?')) return false;
  // star remembers the last '*' and mark the text position it began at; on a mismatch the star
  // takes one more character and matching resumes after it, so "a*c" against "abbc" retries from
  // each b.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Empty parts are dropped, so "/a//b/" gives a and b and a leading slash leaves no trace;
// path_glob_match checks absoluteness before splitting.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool match_components(const std::vector<std::string_view>& pat, std::size_t pi,
                      const std::vector<std::string_view>& path, std::size_t ti) {
  if (pi == pat.size()) return ti == path.size();
  if (pat[pi] == "**") {
    // Zero components, or swallow one more (never a hidden one) and retry.
    if (match_components(pat, pi + 1, path, ti)) return true;
    for (std::size_t k = ti; k < path.size(); ++k) {
      if (path[k].empty() || path[k][0] == '.') return false;
      if (match_components(pat, pi + 1, path, k + 1)) return true;
    }
    return false;
  }
  if (ti == path.size()) return false;
  if (!wildcard(pat[pi], path[ti], true)) return false;
  return match_components(pat, pi + 1, path, ti + 1);
}

}  // namespace

bool label_glob_match(std::string_view pattern, std::string_view text) { return wildcard(pattern, text, false); }

bool path_glob_match(std::string_view pattern, std::string_view path) {
  // Absolute patterns only match absolute paths and vice versa.
  bool pat_abs = !pattern.empty() && pattern[0] == '/';
  bool path_abs = !path.empty() && path[0] == '/';
  if (pat_abs && !path_abs) return false;
  return match_components(components(pattern), 0, components(path), 0);
}

}  // namespace shell
