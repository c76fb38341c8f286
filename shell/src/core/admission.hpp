#pragma once
// Admission of one bridge call against the grants.
#include <string>
#include <string_view>

#include "shell/grants.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

// "plugin:<group>|<name>" split into its parts; nothing for other names.
struct CommandName {
  std::string group;
  std::string name;
};
std::optional<CommandName> split_command(std::string_view command);

// True when the caller is a page of the built-in web document, whose every
// page has the origin `app_origin`.
bool caller_is_local(const Caller& caller, std::string_view app_origin);

// Admits `call` (a "plugin:" name) or refuses it with the grants' text. On
// success gives the scopes for the command's service `group`.
Result<Scopes> admit(const BridgeGrants& grants, const Invocation& call, const std::string& group,
                     std::string_view app_origin);

}  // namespace shell
