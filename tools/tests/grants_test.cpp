// The grants resolved from host/capabilities/, and the C++ written for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "grants_gen.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Root of the source tree that every path below is joined to; the build must define
// HFX_SOURCE_ROOT for this to compile.
const fs::path kRoot = HFX_SOURCE_ROOT;

// Reads and parses the product's settings again on each call, so each test gets its own copy;
// json::parse throws if the file is missing or malformed.
json settings() {
  std::ifstream in(kRoot / "host/settings.json");
  return json::parse(in);
}

json capability_files() { return tools::read_capabilities(kRoot / "host/capabilities"); }

// Resolves grants from the real capability files and settings, so these tests check the product as
// it is configured, not fixture data.
json product_grants() { return tools::resolve_bridge_grants(capability_files(), settings()); }

// Drops the seven characters of "plugin:" and keeps the text up to '|'; for "plugin:http|fetch",
// find('|') gives 11, so substr(7, 4) yields "http".
std::string group_of(const std::string& command) { return command.substr(7, command.find('|') - 7); }

TEST(Grants, HoldTheGrantedCommandsEachWithOneLocalEntryForMain) {
  const json g = product_grants();
  std::set<std::string> groups;
  for (const auto& [name, entries] : g["allowed"].items()) {
    // ASSERT rather than EXPECT, because an empty entry list would make the entries[0] reads below
    // invalid.
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0]["page"], "local") << name;
    EXPECT_EQ(entries[0]["windows"], json::array({"main"})) << name;
    EXPECT_EQ(entries[0]["webviews"], json::array()) << name;
    groups.insert(group_of(name));
  }
  // Every command each capability file lists, and nothing else, is granted.
  std::set<std::string> listed;
  // Builds each name as "plugin:" + group + "|" + command, the same form the grants use, so set
  // equality shows that no command was added or dropped.
  for (const auto& file : capability_files())
    for (const auto& [group, names] : file["commands"].items())
      for (const auto& n : names) listed.insert("plugin:" + group + "|" + n.get<std::string>());
  std::set<std::string> granted;
  for (const auto& [name, entries] : g["allowed"].items()) granted.insert(name);
  EXPECT_EQ(granted, listed);
  EXPECT_EQ(groups, (std::set<std::string>{"app", "dialog", "event", "fs", "http", "image", "keyring", "menu", "path",
                                           "resources", "shell", "store", "tray", "webview", "window"}));
  // The product denies nothing explicitly, and app commands stay outside the grant checks.
  EXPECT_TRUE(g["denied"].empty());
  EXPECT_FALSE(g["appCommandsUnderGrants"]);
  // These commands belong to granted groups but must still be absent, so granting a whole group by
  // mistake would fail here.
  for (const char* absent : {"plugin:fs|remove", "plugin:fs|write_file", "plugin:dialog|message",
                             "plugin:dialog|confirm", "plugin:webview|print"})
    EXPECT_FALSE(g["allowed"].contains(absent)) << absent;
}

TEST(Grants, ScopeEveryHttpCommandByTheServiceUrlsAndTheFileSystemByItsPaths) {
  const json g = product_grants();
  // Each HTTP command has a fixed scope number, from 1 for fetch to 5 for fetch_cancel_body.
  const std::pair<const char*, int> numbered[] = {{"plugin:http|fetch", 1},
                                                  {"plugin:http|fetch_cancel", 2},
                                                  {"plugin:http|fetch_send", 3},
                                                  {"plugin:http|fetch_read_body", 4},
                                                  {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [name, id] : numbered) EXPECT_EQ(g["allowed"][name][0]["scope"], id) << name;

  // Exactly the HTTP commands carry a command scope, and it is the URL scope
  // of the two services; every numbered scope is one a command carries.
  const json urls = {
      {"allow", {{{"url", "https://service.harbourfox.example/**"}}, {{"url", "http://localhost:3000/**"}}}},
      {"deny", json::array()}};
  std::set<std::string> carried;
  for (const auto& [name, entries] : g["allowed"].items()) {
    const json& scope = entries[0]["scope"];
    // A command carries a scope if and only if its group is http.
    EXPECT_EQ(!scope.is_null(), group_of(name) == "http") << name;
    if (scope.is_null()) continue;
    // Numbers are kept as decimal text because commandScopes is keyed by that text.
    carried.insert(std::to_string(scope.get<std::uint64_t>()));
    EXPECT_EQ(g["commandScopes"][std::to_string(scope.get<std::uint64_t>())], urls) << name;
  }
  std::set<std::string> numbers;
  for (const auto& [id, scope] : g["commandScopes"].items()) numbers.insert(id);
  // Equality means that no numbered scope goes unused.
  EXPECT_EQ(numbers, carried);
  EXPECT_EQ(g["globalScopes"], json({{"fs",
                                      {{"allow", {{{"path", "$APPDATA/**"}}, {{"path", "$HOME/**"}}, {{"path", "**"}}}},
                                       {"deny", json::array()}}}}));
}

TEST(Grants, TheHostedHostFollowsTheSettingAndTheEmittedCodeNamesEveryCommand) {
  json other = settings();
  other["hostedServiceUrl"] = "https://other.example/";
  const json g = tools::resolve_bridge_grants(capability_files(), other);
  EXPECT_EQ(g["commandScopes"]["1"]["allow"][0]["url"], "https://other.example/**");
  const std::string code = tools::emit_bridge_grants(capability_files(), settings());
  EXPECT_NE(code.find("shell::BridgeGrants make_bridge_grants()"), std::string::npos);
  const json grants = product_grants();  // held: the loop below walks a part of it
  for (const auto& [name, entries] : grants["allowed"].items())
    EXPECT_NE(code.find(json(name).dump()), std::string::npos) << name;
  EXPECT_NE(code.find("{5u, \"\", "), std::string::npos);  // the fifth command scope
  // A malformed capability file must make resolution throw std::runtime_error instead of returning
  // grants.
  EXPECT_THROW(tools::resolve_bridge_grants(json::array({{{"windows", {"main"}}, {"commands", {{"x", "y"}}}}}), other),
               std::runtime_error);
}

}  // namespace
