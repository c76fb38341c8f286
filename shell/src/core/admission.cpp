/*
 * Splits "plugin:<group>|<name>" commands and decides whether a call is admitted. `admit` checks
 * the denied entries first, where any match refuses; the call then needs at least one matching
 * allowed entry. The first matching entry whose scope key exists supplies the command scope, and
 * the group's global scope is added regardless of which entry matched.
 */
#include "admission.hpp"

#include "glob.hpp"
#include "url_scope.hpp"

namespace shell {

// Splits at the first bar: "plugin:fs|read" gives {"fs", "read"} and "plugin:a|b|c" gives {"a",
// "b|c"}; "fs|read", "plugin:|x" and "plugin:fs|" give nothing.
std::optional<CommandName> split_command(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (command.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = command.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return CommandName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool caller_is_local(const Caller& caller, std::string_view app_origin) {
  std::string_view origin = caller.origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  // Both the backend's own judgement and the frame's origin must agree.
  return caller.local && origin == app_origin;
}

namespace {

// An entry with no window and no web-view patterns never matches. A local entry needs a local
// caller; a remote entry needs a non-local caller whose origin parses as a URL matching one of its
// patterns.
bool entry_matches(const GrantEntry& e, const Caller& caller, std::string_view app_origin) {
  bool label = false;
  for (const auto& p : e.webviews)
    if (label_glob_match(p, caller.webview)) label = true;
  for (const auto& p : e.windows)
    if (label_glob_match(p, caller.window)) label = true;
  if (!label) return false;
  if (e.page == PageKind::local) return caller_is_local(caller, app_origin);
  if (caller_is_local(caller, app_origin)) return false;
  auto url = parse_url(caller.origin);
  if (!url) return false;
  for (const auto& pattern : e.remote_urls)
    if (url_pattern_match(pattern, *url)) return true;
  return false;
}

}  // namespace

Result<Scopes> admit(const BridgeGrants& grants, const Invocation& call, const std::string& group,
                     std::string_view app_origin) {
  // Every refusal carries this same text, whether it came from a denial or from a missing grant.
  Failure refused{"Command " + call.command + " not allowed by ACL"};
  if (auto d = grants.denied.find(call.command); d != grants.denied.end()) {
    for (const auto& e : d->second)
      if (entry_matches(e, call.caller, app_origin)) return refused;
  }
  auto a = grants.allowed.find(call.command);
  if (a == grants.allowed.end()) return refused;
  Scopes scopes;
  bool matched = false;
  for (const auto& e : a->second) {
    if (!entry_matches(e, call.caller, app_origin)) continue;
    matched = true;
    // Only the first usable scope is kept; an entry whose key is absent from `command_scopes` is
    // skipped, and a later matching entry can still supply one.
    if (e.scope && !scopes.command) {
      auto s = grants.command_scopes.find(*e.scope);
      if (s != grants.command_scopes.end()) scopes.command = &s->second;
    }
  }
  if (!matched) return refused;
  if (auto g = grants.global_scopes.find(group); g != grants.global_scopes.end()) scopes.global = &g->second;
  return scopes;
}

}  // namespace shell
