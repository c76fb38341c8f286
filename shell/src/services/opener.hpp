#pragma once
#include <string>

namespace shell {

// The open rule: a mail, telephone or web address by the built-in rule, or
// exactly the path of a component's working directory below `app_data`.
bool open_target_allowed(const std::string& target, const std::string& app_data);

}  // namespace shell
