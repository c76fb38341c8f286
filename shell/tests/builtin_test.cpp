// The open action, the credential store and the shell's own getters, over a fake platform.
#include <gtest/gtest.h>

#include "service_harness.hpp"

namespace shell {
namespace {

Service* find(std::vector<std::unique_ptr<Service>>& all, std::string_view name) {
  for (auto& s : all)
    if (s->name() == name) return s.get();
  return nullptr;
}

TEST(OpenAction, OpensAdmittedTargetsWithTheDefaultHandlerAndRefusesTheRest) {
  // The host's rule admits one folder below the application data, and is
  // asked with the service's own folders.
  const OpenPathRule one_folder = [](const std::string& target, const Folders& folders) {
    return target == folders.app_data + "/open-me";
  };
  testing::ServiceRig rig{make_opener_service(one_folder)};
  ASSERT_TRUE(rig.setup().ok());
  const std::string dir = rig.ctx.folders.app_data + "/open-me";
  EXPECT_TRUE(rig.invoke(testing::call("plugin:shell|open", {{"path", dir}})).ok);
  EXPECT_TRUE(rig.invoke(testing::call("plugin:shell|open", {{"path", "https://service.harbourfox.example/"}})).ok);
  for (const std::string& bad :
       std::vector<std::string>{"/etc", "file:///etc/passwd", dir + "/../../..", "javascript:1"}) {
    auto a = rig.invoke(testing::call("plugin:shell|open", {{"path", bad}}));
    EXPECT_EQ(a.failure, "Not allowed to open path " + bad);
  }
  EXPECT_FALSE(rig.invoke(testing::call("plugin:shell|open", {{"path", dir}, {"with", "xterm"}})).ok);
  EXPECT_FALSE(rig.invoke(testing::call("plugin:shell|open", Json::object())).ok);
  EXPECT_EQ(rig.platform.opened, (std::vector<std::string>{dir, "https://service.harbourfox.example/"}));

  // Without a rule of the host's, addresses alone are opened.
  testing::ServiceRig bare{make_opener_service()};
  ASSERT_TRUE(bare.setup().ok());
  EXPECT_FALSE(bare.invoke(testing::call("plugin:shell|open", {{"path", bare.ctx.folders.app_data + "/open-me"}})).ok);
  EXPECT_TRUE(bare.invoke(testing::call("plugin:shell|open", {{"path", "mailto:someone@example.com"}})).ok);
}

TEST(Builtins, PathAndAppGettersAnswerFromTheFoldersAndTheContext) {
  testing::ServiceRig rig{nullptr};
  auto all = make_builtin_services();
  for (auto& s : all) ASSERT_TRUE(s->setup(rig.ctx).ok());
  auto run = [&](const std::string& command, Json args = Json::object()) {
    auto bar = command.find('|');
    Service* s = find(all, command.substr(7, bar - 7));
    return testing::settle(
        [&](Responder r) { s->invoke(command.substr(bar + 1), testing::call(command, args), {}, std::move(r)); });
  };
  EXPECT_EQ(run("plugin:path|resolve_directory", {{"directory", 14}}).json(), rig.ctx.folders.app_data);
  EXPECT_FALSE(run("plugin:path|resolve_directory", {{"directory", 999}}).ok);
  EXPECT_FALSE(run("plugin:path|resolve_directory", {{"directory", "14"}}).ok);
  EXPECT_EQ(run("plugin:path|join", {{"paths", {"a", "b/../c"}}}).json(), "a/c");
  EXPECT_EQ(run("plugin:path|basename", {{"path", "/x/y.st"}, {"ext", ".st"}}).json(), "y");
  EXPECT_EQ(run("plugin:app|version").json(), "0.1.0");
  EXPECT_EQ(run("plugin:app|identifier").json(), "com.harbourfox.desktop");
  EXPECT_EQ(run("plugin:window|title").failure, "Command plugin:window|title not found");
  EXPECT_EQ(run("plugin:resources|close", {{"rid", 123456}}).failure, "resource id 123456 is invalid");

  // The credential store's failures (a locked keyring here) reach the page as failures.
  EXPECT_EQ(run("plugin:keyring|get", {{"account", "session-token"}}).failure, "no keyring");
  EXPECT_FALSE(run("plugin:keyring|set", {{"account", "session-token"}}).ok);
  EXPECT_FALSE(run("plugin:keyring|get", {{"account", ""}}).ok);
  EXPECT_FALSE(run("plugin:keyring|delete", {{"account", 1}}).ok);
  // The store takes C strings: a NUL is refused before it could cut the text.
  using namespace std::string_literals;
  EXPECT_EQ(run("plugin:keyring|set", {{"account", "session-token"}, {"secret", "abc\0def"s}}).failure,
            "invalid args: `secret` holds a NUL character");
  EXPECT_EQ(run("plugin:keyring|get", {{"account", "session-token\0other"s}}).failure,
            "invalid args: `account` holds a NUL character");
}

}  // namespace
}  // namespace shell
