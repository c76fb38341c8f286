// The grants resolved from host/capabilities/, and the bridge's admission of
// calls against them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "service_harness.hpp"
// The resolver is a build tool; its source is compiled into this test too.
#include "../../tools/grants_gen.cpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every path in this file is joined onto this root: the capability folder and the settings file.
const fs::path kRepo = HFX_SOURCE_DIR;  // not __FILE__, which a compiler cache may make relative

// nlohmann's json::parse throws on malformed input, so a broken file fails the test with an
// exception.
json read_json(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// Sorted because directory_iterator yields entries in no fixed order. The resolver then always
// sees the files in the same order.
json capability_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kRepo / "host/capabilities"))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  json all = json::array();
  for (const auto& f : files) all.push_back(read_json(f));
  return all;
}

// Resolves the grants from the capability files and settings shipped in the tree, the same input
// the build tool reads.
json product_grants() { return tools::resolve_bridge_grants(capability_files(), read_json(kRepo / "host/settings.json")); }

// The resolved JSON turned into the shell's record, as the generated code does.
BridgeGrants to_grants(const json& g) {
  // Mirrors the generated record. The bridge tests then admit calls against the grants as the
  // product resolves them.
  BridgeGrants out;
  auto entries = [](const json& list) {
    std::vector<GrantEntry> v;
    for (const auto& e : list) {
      GrantEntry ge;
      // Any page value other than "local" becomes remote.
      ge.page = e["page"] == "local" ? PageKind::local : PageKind::remote;
      ge.remote_urls = e["remoteUrls"].get<std::vector<std::string>>();
      ge.windows = e["windows"].get<std::vector<std::string>>();
      ge.webviews = e["webviews"].get<std::vector<std::string>>();
      // A null scope leaves the optional empty, meaning the entry has no command scope.
      if (!e["scope"].is_null()) ge.scope = e["scope"].get<std::uint64_t>();
      v.push_back(ge);
    }
    return v;
  };
  auto scope = [](const json& s) {
    return Scope{s["allow"].get<std::vector<json>>(), s["deny"].get<std::vector<json>>()};
  };
  for (const auto& [k, v] : g["allowed"].items()) out.allowed[k] = entries(v);
  for (const auto& [k, v] : g["denied"].items()) out.denied[k] = entries(v);
  // JSON object keys are strings, so the numeric scope ids come back with stoull. For example, "5"
  // becomes 5.
  for (const auto& [k, v] : g["commandScopes"].items()) out.command_scopes[std::stoull(k)] = scope(v);
  for (const auto& [k, v] : g["globalScopes"].items()) out.global_scopes[k] = scope(v);
  return out;
}

TEST(Grants, HoldTheGrantedCommandsEachWithOneLocalEntryForMain) {
  const json g = product_grants();
  std::set<std::string> groups;
  std::size_t plugin_commands = 0;
  for (const auto& [name, entries] : g["allowed"].items()) {
    // Each granted command carries exactly one entry: local page, window "main", no webviews.
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0]["page"], "local") << name;
    EXPECT_EQ(entries[0]["windows"], json::array({"main"})) << name;
    EXPECT_EQ(entries[0]["webviews"], json::array()) << name;
    // "plugin:" is 7 characters, so this takes the group between it and the bar. For
    // "plugin:fs|read_dir", find gives 9 and substr(7, 2) gives "fs".
    groups.insert(name.substr(7, name.find('|') - 7));
    // Keyring commands are left out of this count. That makes 119 here, and the three keyring
    // commands bring the total to 122.
    if (name.rfind("plugin:keyring|", 0) != 0) ++plugin_commands;
  }
  EXPECT_EQ(plugin_commands, 119u);
  EXPECT_EQ(g["allowed"].size(), 122u);  // with the three credential-store commands
  EXPECT_EQ(groups, (std::set<std::string>{"app", "dialog", "event", "fs", "http", "image", "keyring", "menu", "path",
                                           "resources", "shell", "store", "tray", "webview", "window"}));
  // The resolved grants deny nothing explicitly, and the app's own commands are not put under
  // grants.
  EXPECT_TRUE(g["denied"].empty());
  EXPECT_FALSE(g["appCommandsUnderGrants"]);
  for (const char* absent : {"plugin:fs|remove", "plugin:fs|write_file", "plugin:dialog|message",
                             "plugin:dialog|confirm", "plugin:webview|print"})
    EXPECT_FALSE(g["allowed"].contains(absent)) << absent;
}

TEST(Grants, ScopeTheFiveHttpCommandsAndTheFileSystem) {
  const json g = product_grants();
  const std::pair<const char*, int> scoped[] = {{"plugin:http|fetch", 1},
                                                {"plugin:http|fetch_cancel", 2},
                                                {"plugin:http|fetch_send", 3},
                                                {"plugin:http|fetch_read_body", 4},
                                                {"plugin:http|fetch_cancel_body", 5}};
  // The scope ids follow the commands' order in this list, from 1 for fetch to 5 for
  // fetch_cancel_body.
  for (const auto& [name, id] : scoped) EXPECT_EQ(g["allowed"][name][0]["scope"], id) << name;
  std::size_t with_scope = 0;
  // Counts entries whose scope is not null. Only the five http commands have one.
  for (const auto& [name, entries] : g["allowed"].items()) with_scope += entries[0]["scope"].is_null() ? 0 : 1;
  EXPECT_EQ(with_scope, 5u);

  // Every one of the five scopes carries this same two-URL allow list and an empty deny list.
  const json urls = {{"allow", {{{"url", "https://service.harbourfox.example/**"}}, {{"url", "http://localhost:3000/**"}}}},
                     {"deny", json::array()}};
  ASSERT_EQ(g["commandScopes"].size(), 5u);
  for (const auto& [id, scope] : g["commandScopes"].items()) EXPECT_EQ(scope, urls) << id;
  // The fs commands share one global scope: app-data, home and any path.
  EXPECT_EQ(g["globalScopes"],
            json({{"fs", {{"allow", {{{"path", "$APPDATA/**"}}, {{"path", "$HOME/**"}}, {{"path", "**"}}}},
                          {"deny", json::array()}}}}));
}

TEST(Grants, TheHostedHostFollowsTheSettingAndTheEmittedCodeNamesEveryCommand) {
  json settings = read_json(kRepo / "host/settings.json");
  // Changing the hosted service setting moves scope 1's first allowed URL. The URL gains a
  // trailing "**" glob, as the expected value shows.
  settings["hostedServiceUrl"] = "https://other.example/";
  const json g = tools::resolve_bridge_grants(capability_files(), settings);
  EXPECT_EQ(g["commandScopes"]["1"]["allow"][0]["url"], "https://other.example/**");
  // The emitted source is checked only by substrings: the factory's signature, a quoted keyring
  // command name and an assignment to scope id 5.
  const std::string code = tools::emit_bridge_grants(capability_files(), read_json(kRepo / "host/settings.json"));
  EXPECT_NE(code.find("shell::BridgeGrants make_bridge_grants()"), std::string::npos);
  EXPECT_NE(code.find("\"plugin:keyring|get\""), std::string::npos);
  EXPECT_NE(code.find("g.command_scopes[5u]"), std::string::npos);
  // A capability whose `commands` is an object makes the resolver throw std::runtime_error.
  EXPECT_THROW(tools::resolve_bridge_grants(json::array({{{"windows", {"main"}}, {"commands", {{"x", "y"}}}}}), settings),
               std::runtime_error);
}

// A service that records what reached it.
class Probe : public Service {
 public:
  explicit Probe(std::string n) : n_(std::move(n)) {}
  std::string_view name() const override { return n_; }
  Result<void> setup(ServiceContext&) override { return {}; }
  // Answers with the command name it received and which scopes were set. The fetch case shows the
  // bridge passes only the part after the bar.
  void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder r) override {
    r.resolve(Json{{"command", std::string(command)},
                   {"commandScope", scopes.command != nullptr},
                   {"globalScope", scopes.global != nullptr},
                   {"args", call.args}});
  }
  // Each probe's script is a comment marker, so the page-script test can find each one's position.
  std::vector<std::string> init_scripts() const override { return {"/*" + n_ + "-script*/"}; }

 private:
  std::string n_;
};

class BridgeTest : public ::testing::Test {
 protected:
  ApplicationContext app = testing::test_app();
  std::unique_ptr<Bridge> bridge;
  void SetUp() override {
    // Uses the product's resolved grants. Refusals and scopes below then match what the shipped
    // app does.
    app.grants = to_grants(product_grants());
    std::vector<std::unique_ptr<Service>> services;
    // Only fs, http and store are implemented here. A granted command of any other group reaches
    // no service and answers "not found".
    for (const char* n : {"fs", "http", "store"}) services.push_back(std::make_unique<Probe>(n));
    bridge = std::make_unique<Bridge>(app, std::move(services));
  }
  // settle turns the responder callback into an Answer the test can inspect.
  testing::Answer dispatch(Invocation c) {
    return testing::settle([&](Responder r) { bridge->dispatch(std::move(c), std::move(r)); });
  }
};

TEST_F(BridgeTest, RefusesWithTheExactTexts) {
  struct Case {
    Invocation call;
    std::string failure;
  };
  Invocation foreign = testing::call("plugin:fs|read_dir");
  // A caller with a remote origin is refused, because every grant names a local page only.
  foreign.caller = Caller{"main", "main", "https://evil.example", false};
  Invocation spoofed = testing::call("plugin:fs|read_dir");
  // Only the origin is changed here, and that is still refused.
  spoofed.caller.origin = "https://evil.example";  // the backend's flag alone is not enough
  Invocation other_window = testing::call("plugin:fs|read_dir");
  // A caller in another window does not match the "main" window that every grant names.
  other_window.caller.window = other_window.caller.webview = "second";
  Case cases[] = {
      {testing::call("plugin:fs|remove"), "Command plugin:fs|remove not allowed by ACL"},
      {testing::call("plugin:fs|write_file"), "Command plugin:fs|write_file not allowed by ACL"},
      {testing::call("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL"},
      {testing::call("plugin:webview|print"), "Command plugin:webview|print not allowed by ACL"},
      {foreign, "Command plugin:fs|read_dir not allowed by ACL"},
      {spoofed, "Command plugin:fs|read_dir not allowed by ACL"},
      {other_window, "Command plugin:fs|read_dir not allowed by ACL"},
      {testing::call("get_secret"), "Command get_secret not found"},
      {testing::call("plugin:fs"), "Command plugin:fs not allowed by ACL"},
      {testing::call("plugin:tray|new"), "Command plugin:tray|new not found"},  // granted, nothing implements it
  };
  // Each case expects its exact failure text. "not allowed by ACL" comes from the grants, and "not
  // found" comes from a granted or unknown command that no service implements.
  for (auto& c : cases) {
    auto a = dispatch(c.call);
    EXPECT_FALSE(a.ok) << c.call.command;
    EXPECT_EQ(a.failure, c.failure);
  }
}

TEST_F(BridgeTest, AdmittedCallsReachTheirServiceWithTheirScopes) {
  // fetch has a command scope (id 1) and no global scope.
  auto fetch = dispatch(testing::call("plugin:http|fetch", {{"clientConfig", {{"url", "x"}}}}));
  ASSERT_TRUE(fetch.ok) << fetch.failure;
  EXPECT_EQ(fetch.json()["command"], "fetch");
  EXPECT_TRUE(fetch.json()["commandScope"]);
  EXPECT_FALSE(fetch.json()["globalScope"]);
  // fs commands get the global fs scope and no command scope.
  auto exists = dispatch(testing::call("plugin:fs|exists", {{"path", "/x"}}));
  ASSERT_TRUE(exists.ok);
  EXPECT_FALSE(exists.json()["commandScope"]);
  EXPECT_TRUE(exists.json()["globalScope"]);
}

TEST_F(BridgeTest, PageScriptDefinesTheBridgeThenTheServicesScripts) {
  // The bridge is defined under the name "nativeBridge" with the given IPC base plus a slash, and
  // is made non-writable.
  const std::string script = bridge->page_script("ipc://localhost");
  const auto bridge_at = script.find("\"nativeBridge\"");
  ASSERT_NE(bridge_at, std::string::npos);
  EXPECT_NE(script.find("\"ipc://localhost/\""), std::string::npos);
  EXPECT_NE(script.find("writable: false"), std::string::npos);
  // Service scripts come after the bridge is defined, in the order the services were given (fs,
  // http, store).
  EXPECT_GT(script.find("/*fs-script*/"), bridge_at);
  EXPECT_GT(script.find("/*store-script*/"), script.find("/*http-script*/"));
}

}  // namespace
}  // namespace shell
