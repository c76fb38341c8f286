#pragma once
// The bridge grants: which commands a page may call, from where, and the scopes
// that limit the URLs and paths those commands may touch.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// A scope value is any JSON value; every value in this product's grants is an
// object with one text member ("url" or "path").
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

enum class PageKind { local, remote };

struct GrantEntry {
  PageKind page = PageKind::local;
  std::vector<std::string> remote_urls;  // URL patterns, for remote entries only
  std::vector<std::string> windows;      // glob patterns over window labels
  std::vector<std::string> webviews;     // glob patterns over web-view labels
  std::optional<std::uint64_t> scope;    // key into BridgeGrants::command_scopes
};

struct BridgeGrants {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  bool app_commands_under_grants = false;
};

}  // namespace shell
