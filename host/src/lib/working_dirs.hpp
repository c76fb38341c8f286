#pragma once
// The product's working directories, as the web document lays them out: below
// the application-data folder, "working/" and one folder per component.
#include <string>

#include "shell/service.hpp"

namespace harbourfox_desktop_lib {

// True when `target` is exactly the absolute path of a component's working
// directory as the web document's workingDirPath builds it: the application-data
// folder, "/working/", the cleaned component name (only [A-Za-z0-9_-]), "-" and
// the component id. The open action opens such paths.
bool is_working_directory(const std::string& target, const shell::Folders& folders);

}  // namespace harbourfox_desktop_lib
