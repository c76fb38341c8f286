#include "path_scope.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "glob.hpp"

namespace shell {

namespace fs = std::filesystem;

void ChosenFolders::admit(const std::string& folder) {
  std::lock_guard lock(mutex_);
  for (const auto& f : folders_)
    if (f == folder) return;
  folders_.push_back(folder);
}

bool ChosenFolders::admits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& folder : folders_) {
    if (path == folder) return true;
    // One level below, under the same rule on names that begin with ".".
    std::string prefix = folder == "/" ? "/" : folder + "/";
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string_view name = std::string_view(path).substr(prefix.size());
      if (name.find('/') == std::string_view::npos && name[0] != '.') return true;
    }
  }
  return false;
}

void ChosenFolders::clear() {
  std::lock_guard lock(mutex_);
  folders_.clear();
}

ChosenFolders& chosen_folders() {
  static ChosenFolders instance;
  return instance;
}

std::string expand_path_pattern(const std::string& pattern, const PathVars& vars) {
  struct Var {
    std::string_view name;
    const std::string& value;
  };
  const Var table[] = {{"$APPDATA", vars.app_data}, {"$HOME", vars.home}, {"$APPCACHE", vars.cache}};
  for (const auto& v : table) {
    if (pattern.compare(0, v.name.size(), v.name) == 0 &&
        (pattern.size() == v.name.size() || pattern[v.name.size()] == '/')) {
      return v.value + pattern.substr(v.name.size());
    }
  }
  return pattern;
}

PathVars canonical_vars(const std::string& app_data, const std::string& home, const std::string& cache) {
  auto canonical = [](const std::string& folder) { return folder.empty() ? folder : canonical_path(folder); };
  return PathVars{canonical(app_data), canonical(home), canonical(cache)};
}

std::string canonical_path(const std::string& absolute) {
  // Components still to walk, the next one last.
  std::vector<std::string> todo;
  auto push = [&todo](std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t b = 0; b < path.size();) {
      std::size_t e = path.find('/', b);
      if (e == std::string_view::npos) e = path.size();
      if (e > b) parts.emplace_back(path.substr(b, e - b));
      b = e + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(absolute);
  std::string done;  // empty for "/"
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    std::string next = done + "/" + name;
    // Every link is followed, a dangling one too, so that a path is judged by
    // where it really leads. A loop is left as it is: nothing can be opened
    // through it.
    struct stat st {};
    if (links < 40 && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
        ++links;
        if (target[0] == '/') done.clear();
        push(std::string_view(target, static_cast<std::size_t>(n)));
        continue;
      }
    }
    done = std::move(next);
  }
  return done.empty() ? "/" : done;
}

namespace {

bool any_match(const std::vector<nlohmann::json>& entries, const PathVars& vars, const std::string& path) {
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("path");
    if (it == e.end() || !it->is_string()) continue;
    if (path_glob_match(expand_path_pattern(it->get<std::string>(), vars), path)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> check_path(const Scope* global, const PathVars& vars, const ChosenFolders& chosen,
                               const std::string& absolute) {
  Failure refused{"forbidden path: " + absolute};
  if (absolute.empty() || absolute[0] != '/') return refused;
  auto admits = [&](const std::string& path) {
    if (global && any_match(global->deny, vars, path)) return false;
    return (global && any_match(global->allow, vars, path)) || chosen.admits(path);
  };
  // The path is judged under its own last name (in its canonical folder) and,
  // when that name is a link, by where the link leads as well.
  const fs::path named = fs::path(absolute).lexically_normal();
  std::string own = named.string();
  if (own.size() > 1) {
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    const std::size_t slash = own.rfind('/');
    const std::string parent = canonical_path(slash == 0 ? "/" : own.substr(0, slash));
    own = (parent == "/" ? "" : parent) + own.substr(slash);
  }
  // For a path without "." or ".." the folder is canonical already, and only a link
  // in the last name leads elsewhere; ".." after a link is resolved where the link leads.
  struct stat st {};
  const bool plain = named.string() == absolute;
  const std::string canonical = !plain ? canonical_path(absolute)
                                : ::lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? canonical_path(own)
                                                                                     : own;
  if (!admits(own) || (canonical != own && !admits(canonical))) return refused;
  return canonical;
}

}  // namespace shell
