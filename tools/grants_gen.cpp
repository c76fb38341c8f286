// Interim: no grants until the capability files are resolved.
#include "grants_gen.hpp"

namespace tools {

std::string emit_bridge_grants(const nlohmann::json&, const nlohmann::json&) {
  return "#include \"shell/grants.hpp\"\n"
         "namespace harbourfox_desktop_lib::generated {\n"
         "shell::BridgeGrants make_bridge_grants() { return {}; }\n"
         "}\n";
}

}  // namespace tools
