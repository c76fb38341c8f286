#include "working_dirs.hpp"

#include <regex>

namespace harbourfox_desktop_lib {

bool is_working_directory(const std::string& target, const shell::Folders& folders) {
  std::string base = folders.app_data;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base + "/working/";
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  static const std::regex kDirName(
      "[A-Za-z0-9_-]*-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  return std::regex_match(target.begin() + static_cast<long>(prefix.size()), target.end(), kDirName);
}

}  // namespace harbourfox_desktop_lib
