#pragma once
#include <string>

namespace shell {

// The shell's built-in open rule: a mail, telephone or web address whose
// scheme is followed by a word character and at least one more character
// that is no line break.
bool builtin_open_rule(const std::string& target);

}  // namespace shell
