// The bridge: every call admitted against the grants before its service sees
// it, refusals with the exact texts, and the page script it injects.
#include <gtest/gtest.h>

#include "service_harness.hpp"

namespace shell {
namespace {

// Grants of the shape a host's capability files give: one local entry for the
// main window per command, the HTTP client's request scoped by URL, the file
// system by its global scope; a granted command that no service implements.
BridgeGrants fixture_grants() {
  const GrantEntry main_window{PageKind::local, {}, {"main"}, {}, std::nullopt};
  GrantEntry scoped = main_window;
  scoped.scope = 1;
  BridgeGrants g;
  for (const char* name : {"plugin:fs|read_dir", "plugin:fs|exists", "plugin:store|get", "plugin:tray|new"})
    g.allowed[name] = {main_window};
  g.allowed["plugin:http|fetch"] = {scoped};
  g.command_scopes[1] = Scope{{Json{{"url", "https://service.harbourfox.example/**"}}}, {}};
  g.global_scopes["fs"] = Scope{{Json{{"path", "$APPDATA/**"}}}, {}};
  return g;
}

// A service that records what reached it.
class Probe : public Service {
 public:
  explicit Probe(std::string n) : n_(std::move(n)) {}
  std::string_view name() const override { return n_; }
  Result<void> setup(ServiceContext&) override { return {}; }
  void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder r) override {
    r.resolve(Json{{"command", std::string(command)},
                   {"commandScope", scopes.command != nullptr},
                   {"globalScope", scopes.global != nullptr},
                   {"args", call.args}});
  }
  std::vector<std::string> init_scripts() const override { return {"/*" + n_ + "-script*/"}; }

 private:
  std::string n_;
};

class BridgeTest : public ::testing::Test {
 protected:
  ApplicationContext app = testing::test_app();
  std::unique_ptr<Bridge> bridge;
  void SetUp() override {
    app.grants = fixture_grants();
    std::vector<std::unique_ptr<Service>> services;
    for (const char* n : {"fs", "http", "store"}) services.push_back(std::make_unique<Probe>(n));
    bridge = std::make_unique<Bridge>(app, std::move(services));
  }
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
  foreign.caller = Caller{"main", "main", "https://evil.example", false};
  Invocation spoofed = testing::call("plugin:fs|read_dir");
  spoofed.caller.origin = "https://evil.example";  // the backend's flag alone is not enough
  Invocation other_window = testing::call("plugin:fs|read_dir");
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
  for (auto& c : cases) {
    auto a = dispatch(c.call);
    EXPECT_FALSE(a.ok) << c.call.command;
    EXPECT_EQ(a.failure, c.failure);
  }
}

TEST_F(BridgeTest, AdmittedCallsReachTheirServiceWithTheirScopes) {
  auto fetch = dispatch(testing::call("plugin:http|fetch", {{"clientConfig", {{"url", "x"}}}}));
  ASSERT_TRUE(fetch.ok) << fetch.failure;
  EXPECT_EQ(fetch.json()["command"], "fetch");
  EXPECT_TRUE(fetch.json()["commandScope"]);
  EXPECT_FALSE(fetch.json()["globalScope"]);
  auto exists = dispatch(testing::call("plugin:fs|exists", {{"path", "/x"}}));
  ASSERT_TRUE(exists.ok);
  EXPECT_FALSE(exists.json()["commandScope"]);
  EXPECT_TRUE(exists.json()["globalScope"]);
}

TEST_F(BridgeTest, PageScriptDefinesTheBridgeThenTheServicesScripts) {
  const std::string script = bridge->page_script();
  const auto bridge_at = script.find("\"nativeBridge\"");
  ASSERT_NE(bridge_at, std::string::npos);
  EXPECT_NE(script.find("writable: false"), std::string::npos);
  EXPECT_GT(script.find("/*fs-script*/"), bridge_at);
  EXPECT_GT(script.find("/*store-script*/"), script.find("/*http-script*/"));
  // Neither the key nor the bridge's address is in the page's world.
  EXPECT_EQ(script.find("ipc://"), std::string::npos);
  EXPECT_EQ(script.find("x-ipc-key"), std::string::npos);
}

TEST_F(BridgeTest, TheSenderScriptCarriesTheKeyAndTheAddress) {
  const std::string script = Bridge::sender_script("ipc://localhost", "0123abcd");
  EXPECT_NE(script.find("\"ipc://localhost/\""), std::string::npos);
  EXPECT_NE(script.find("\"0123abcd\""), std::string::npos);
  EXPECT_NE(script.find("\"x-ipc-key\""), std::string::npos);
}

}  // namespace
}  // namespace shell
