#include "path_scope.hpp"

#include <filesystem>
#include <system_error>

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
      // Canonical, since the paths it is matched against are canonical too.
      std::string base = v.value.empty() ? v.value : canonical_path(v.value);
      return base + pattern.substr(v.name.size());
    }
  }
  return pattern;
}

std::string canonical_path(const std::string& absolute) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(absolute), ec);
  if (ec) p = fs::path(absolute).lexically_normal();
  std::string out = p.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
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
  std::string canonical = canonical_path(absolute);
  if (global && any_match(global->deny, vars, canonical)) return refused;
  if ((global && any_match(global->allow, vars, canonical)) || chosen.admits(canonical)) return canonical;
  return refused;
}

}  // namespace shell
