#include "working_dirs.hpp"

#include <string_view>

namespace harbourfox_desktop_lib {

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "-" and an id of hex digits in groups of 8-4-4-4-12: a fixed length, so the
// folder name is the cleaned component name and exactly that much after it.
constexpr std::string_view kIdShape = "-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

bool is_folder_name(std::string_view name) {
  if (name.size() < kIdShape.size()) return false;
  const std::size_t id_at = name.size() - kIdShape.size();
  for (std::size_t i = 0; i < id_at; ++i)
    if (!is_name_char(name[i])) return false;
  for (std::size_t i = 0; i < kIdShape.size(); ++i)
    if (kIdShape[i] == '-' ? name[id_at + i] != '-' : !is_hex(name[id_at + i])) return false;
  return true;
}

}  // namespace

bool is_working_directory(const std::string& target, const shell::Folders& folders) {
  std::string base = folders.app_data;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base + "/working/";
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  return is_folder_name(std::string_view(target).substr(prefix.size()));
}

}  // namespace harbourfox_desktop_lib
