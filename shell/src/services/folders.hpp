#pragma once
// Well-known folders by the numbers the bridge uses for them.
#include <string>

#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

// Folder number 14 is the application-data folder. Answers the absolute path
// without a trailing separator.
Result<std::string> base_directory(long long number, const Folders& folders);

// True when `s` is valid UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace shell
