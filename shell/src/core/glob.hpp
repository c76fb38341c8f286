#pragma once
// Glob matching over labels and paths.
#include <string_view>

namespace shell {

// Label globs ("main", "win-*"): "*" matches any run of characters, "?" one character.
bool label_glob_match(std::string_view pattern, std::string_view text);

// Path globs over "/"-separated components. "*" and "?" stay within one
// component; a "**" component matches any number of whole components. No
// wildcard matches a "." at the start of a component: only a literal pattern
// component can name a hidden file or folder.
bool path_glob_match(std::string_view pattern, std::string_view path);

}  // namespace shell
