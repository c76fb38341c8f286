// The grants compiled into the program: exactly those resolved from
// host/capabilities/, each granted group served, and their scopes handed to
// the services by the bridge's admission.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../../shell/tests/service_harness.hpp"
#include "core/admission.hpp"
#include "grants_gen.hpp"
#include "lib/run.hpp"

namespace {

using nlohmann::json;
namespace generated = harbourfox_desktop_lib::generated;

// Source tree root, supplied to the build as HFX_SOURCE_ROOT, from which the capability files and
// settings are read.
const std::filesystem::path kRoot = HFX_SOURCE_ROOT;

json resolved_grants() {
  std::ifstream in(kRoot / "host/settings.json");
  // Resolves the grants from the source files at test time, giving the expected grants in JSON
  // form.
  return tools::resolve_bridge_grants(tools::read_capabilities(kRoot / "host/capabilities"), json::parse(in));
}

// The shell's record in the resolver's JSON shape.
json as_json(const shell::BridgeGrants& g) {
  // Each grant entry becomes one object under its command name. page is "local" or "remote", and a
  // missing scope becomes null.
  auto entries = [](const std::map<std::string, std::vector<shell::GrantEntry>>& table) {
    json out = json::object();
    for (const auto& [name, list] : table)
      for (const auto& e : list)
        out[name].push_back({{"page", e.page == shell::PageKind::local ? "local" : "remote"},
                             {"remoteUrls", e.remote_urls},
                             {"windows", e.windows},
                             {"webviews", e.webviews},
                             {"scope", e.scope ? json(*e.scope) : json(nullptr)}});
    return out;
  };
  auto scope = [](const shell::Scope& s) { return json{{"allow", s.allow}, {"deny", s.deny}}; };
  json command_scopes = json::object(), global_scopes = json::object();
  // Command scopes are keyed by numeric id, written as a decimal string because JSON object keys
  // must be strings.
  for (const auto& [id, s] : g.command_scopes) command_scopes[std::to_string(id)] = scope(s);
  for (const auto& [name, s] : g.global_scopes) global_scopes[name] = scope(s);
  return {{"allowed", entries(g.allowed)},
          {"denied", entries(g.denied)},
          {"commandScopes", command_scopes},
          {"globalScopes", global_scopes},
          {"appCommandsUnderGrants", g.app_commands_under_grants}};
}

TEST(ProductGrants, AreExactlyTheResolvedCapabilities) {
  // Any difference between the compiled grants and a fresh resolution of the capability files
  // fails this test.
  EXPECT_EQ(as_json(generated::make_bridge_grants()), resolved_grants());
}

TEST(ProductGrants, EveryGrantedGroupHasAService) {
  std::set<std::string> served;
  for (const auto& s : harbourfox_desktop_lib::run::native_services()) served.emplace(s->name());
  for (const auto& s : shell::make_builtin_services()) served.emplace(s->name());
  for (const auto& [name, entries] : generated::make_bridge_grants().allowed) {
    // Every allowed command name must split into a group, and that group must be the name of a
    // native or built-in service.
    const auto command = shell::split_command(name);
    ASSERT_TRUE(command) << name;
    EXPECT_TRUE(served.count(command->group)) << name;
  }
}

TEST(ProductGrants, AdmittedCallsCarryTheirScopes) {
  const shell::BridgeGrants grants = generated::make_bridge_grants();
  const std::string origin = shell::testing::test_app().names.origin;
  // fetch carries a command scope whose first allow entry holds a url pattern, and no global
  // scope. exists has only a global scope. remove is not granted and is refused with the ACL
  // message.
  auto fetch = shell::admit(grants, shell::testing::call("plugin:http|fetch"), "http", origin);
  ASSERT_TRUE(fetch.ok()) << fetch.error();
  ASSERT_NE(fetch->command, nullptr);
  EXPECT_EQ(fetch->command->allow.at(0)["url"], "https://service.harbourfox.example/**");
  EXPECT_EQ(fetch->global, nullptr);
  auto exists = shell::admit(grants, shell::testing::call("plugin:fs|exists"), "fs", origin);
  ASSERT_TRUE(exists.ok()) << exists.error();
  EXPECT_EQ(exists->command, nullptr);
  EXPECT_NE(exists->global, nullptr);
  EXPECT_EQ(shell::admit(grants, shell::testing::call("plugin:fs|remove"), "fs", origin).error(),
            "Command plugin:fs|remove not allowed by ACL");
}

}  // namespace
