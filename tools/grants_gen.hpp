#pragma once
// Resolves the capability files into the bridge grants and writes them as C++.
#include <string>

#include <nlohmann/json.hpp>

namespace tools {

// The resolved grants as JSON, the shape the emitted code builds:
//   {"allowed": {name: [entry…]}, "denied": {…},
//    "commandScopes": {"1": {"allow": […], "deny": […]}, …},
//    "globalScopes": {"fs": {…}}, "appCommandsUnderGrants": false}
// an entry being {"page": "local"|"remote", "remoteUrls": […], "windows": […],
// "webviews": […], "scope": number|null}. "${setting}" in scope texts is
// replaced by that text of settings.json. Throws std::runtime_error on a
// malformed file.
nlohmann::json resolve_bridge_grants(const nlohmann::json& capabilities, const nlohmann::json& settings);

// `capabilities`: the parsed files of host/capabilities/, in file-name order.
// `settings`: host/settings.json. Returns C++ source that defines, inside
// namespace harbourfox_desktop_lib::generated, the function
//   shell::BridgeGrants make_bridge_grants();
// (the source includes "shell/grants.hpp" itself).
std::string emit_bridge_grants(const nlohmann::json& capabilities, const nlohmann::json& settings);

}  // namespace tools
