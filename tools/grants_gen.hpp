#pragma once
// Resolves the capability files into the bridge grants and writes them as C++.
// The generator and the product's tests both use it.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace tools {

// The parsed capability files (*.json) of `dir`, in file-name order; an empty
// list when there is no such folder. Throws std::runtime_error naming a file
// that cannot be read or parsed.
nlohmann::json read_capabilities(const std::filesystem::path& dir);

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
// (the source includes "shell/grants.hpp" itself). The grants are written as
// constant tables that one loop turns into the record, which keeps the file
// quick to compile however many commands are granted.
std::string emit_bridge_grants(const nlohmann::json& capabilities, const nlohmann::json& settings);

}  // namespace tools
