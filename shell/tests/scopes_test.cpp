// The URL scope, the path scope and the open rule: pure decisions over tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/glob.hpp"
#include "core/path_scope.hpp"
#include "core/url_scope.hpp"
#include "service_harness.hpp"
#include "services/opener.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

Scope service_urls() {
  return Scope{{Json{{"url", "https://service.harbourfox.example/**"}}, Json{{"url", "http://localhost:3000/**"}}}, {}};
}

TEST(UrlScope, AdmitsOnlyTheHostedServiceAndTheLocalDevelopmentService) {
  const Scope scope = service_urls();
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://service.harbourfox.example", true},
      {"https://service.harbourfox.example/api/trpc/catalog.listPlants?batch=1&input=%7B%7D", true},
      {"https://service.harbourfox.example:443/x#frag", true},
      {"HTTPS://SERVICE.HarbourFox.Example/x", true},
      {"https://service%2Eharbourfox%2Eexample/x", true},
      {"https://user:pw@service.harbourfox.example/x", true},
      {"http://service.harbourfox.example/x", false},
      {"https://service.harbourfox.example:8443/x", false},
      {"https://service.harbourfox.example./x", false},
      {"https://other.example/x", false},
      {"https://service.harbourfox.example.evil.example/x", false},
      {"https://service.harbourfox.example@evil.example/x", false},
      {"https://evil.example/?u=https://service.harbourfox.example/", false},
      {"http://localhost:3000/api/auth/desktop-login", true},
      {"http://LOCALHOST:3000/", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1:3000/", false},
      {"http://[::1]:3000/", false},
      {"http://localhost:3001/", false},
      {"http://localhost/", false},
      {"https://localhost:3000/", false},
      {"http://localhost.:3000/", false},
      {"ftp://localhost:3000/", false},
      {"data:text/plain,hi", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url_scope_admits(&scope, nullptr, *url), c.admitted) << c.url;
  }
}

TEST(UrlScope, DenyEntriesWinAndTheClientWritesTheNormalisedUrl) {
  Scope scope = service_urls();
  scope.deny.push_back(Json{{"url", "http://localhost:3000/admin*"}});
  EXPECT_FALSE(url_scope_admits(&scope, nullptr, *parse_url("http://localhost:3000/admin/x")));
  EXPECT_TRUE(url_scope_admits(&scope, nullptr, *parse_url("http://localhost:3000/api")));
  EXPECT_FALSE(url_scope_admits(nullptr, nullptr, *parse_url("http://localhost:3000/api")));

  EXPECT_EQ(parse_url("HTTP://LocalHost:3000")->serialize(), "http://localhost:3000/");
  EXPECT_EQ(parse_url("https://service.harbourfox.example:443/a?b#c")->serialize(),
            "https://service.harbourfox.example/a?b#c");
  EXPECT_EQ(parse_url("http://127.0.0.1:3000/x?y=1")->serialize(), "http://127.0.0.1:3000/x?y=1");
  for (const char* bad : {"", "not a url", "http://", "http://host:99999/", "http://ho st/", "://x"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(PathGlob, WildcardsNeverMatchALeadingDot) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"**", "/home/u/project/a.st", true},
      {"**", "/home/u/.ssh/id", false},
      {"**", "/home/u/project/.git", false},
      {"**", "/", true},
      {"/home/u/**", "/home/u", true},
      {"/home/u/**", "/home/user/x", false},
      {"/home/u/.local/share/app/**", "/home/u/.local/share/app/working/x", true},
      {"/home/u/.local/share/app/**", "/home/u/.local/share/app/.hidden", false},
      {"/p/*", "/p/a", true},
      {"/p/*", "/p/a/b", false},
      {"/p/*", "/p/.a", false},
      {"/p/a?c", "/p/abc", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

class PathScopeTest : public ::testing::Test {
 protected:
  testing::TempDir root;
  PathVars vars;
  Scope files{{Json{{"path", "$APPDATA/**"}}, Json{{"path", "$HOME/**"}}, Json{{"path", "**"}}}, {}};
  ChosenFolders chosen;

  void SetUp() override {
    vars = PathVars{root.str() + "/home/.local/share/app", root.str() + "/home", root.str() + "/home/.cache/app"};
    for (const char* d :
         {"home/.local/share/app/working", "home/.ssh", "home/project/src", "home/project/.git/objects"})
      fs::create_directories(root.path / d);
    std::ofstream(root.path / "home/.ssh/id") << "secret";
    std::ofstream(root.path / "home/project/.env") << "x";
    fs::create_directory_symlink(root.path / "home/.ssh", root.path / "home/project/keys");
    fs::create_symlink(root.path / "home/.ssh/authorized_keys", root.path / "home/project/dangling");
    fs::create_symlink(root.path / "home/project/src/later.st", root.path / "home/project/later");
    fs::create_directory_symlink(root.path / "home/project/src", root.path / "home/project/.alias");
  }
  Result<std::string> check(const std::string& rel) { return check_path(&files, vars, chosen, root.str() + "/" + rel); }
};

TEST_F(PathScopeTest, RefusesEveryPathWithAHiddenComponentUnlessItIsTheAppDataFolder) {
  struct Case {
    const char* rel;
    bool admitted;
  } cases[] = {
      {"home/project/src", true},
      {"home/project/src/new-file.st", true},
      {"home/.local/share/app/working/x-1/program.st", true},
      {"home/.local/share/app", true},
      {"home/.local/share/app/.tmp", false},
      {"home/.local/share/other", false},
      {"home/.ssh/id", false},
      {"home/project/.env", false},
      {"home/project/.git/objects", false},
      {"home/project/src/../../.ssh/id", false},
      {"home/project/src/../src", true},
      {"home/project/keys/id", false},         // a link into a hidden folder
      {"home/project/keys/not-yet", false},    // also for a file that does not exist yet
      {"home/project/dangling", false},        // a dangling link is judged by its target
      {"home/project/none/../keys/x", false},  // a link after a missing component still counts
      {"home/project/.alias", false},          // a hidden name, whatever it leads to
      {"home/project/later", true},
  };
  for (const auto& c : cases) {
    auto r = check(c.rel);
    EXPECT_EQ(r.ok(), c.admitted) << c.rel;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "forbidden path: " + root.str() + "/" + c.rel);
    }
  }
  EXPECT_FALSE(check_path(&files, vars, chosen, "relative/path").ok());
  // The command works on where the link leads, so nothing follows a link later.
  EXPECT_EQ(*check("home/project/later"), root.str() + "/home/project/src/later.st");
}

TEST_F(PathScopeTest, APathWhoseResolutionDoesNotEndOrPassesAProcObjectLinkIsRefused) {
  fs::create_symlink(root.path / "home/project/loop2", root.path / "home/project/loop1");
  fs::create_symlink(root.path / "home/project/loop1", root.path / "home/project/loop2");
  std::string spent;
  for (int i = 0; i < 20; ++i) spent += "/proc/self/root";  // 40 links that land on "/" again
  struct Case {
    std::string path;
    bool admitted;
  } cases[] = {
      {spent + root.str() + "/home/project/keys/id", false},
      {spent + root.str() + "/home/project/src", false},
      {"/proc/self/root" + root.str() + "/home/project/src", false},
      {root.str() + "/home/project/loop1", false},
      {root.str() + "/home/project/loop1/x", false},
      {"/proc/self/cwd", false},
      {"/proc/self/fd/0", false},
      {"/proc/self/exe", false},
      {"/proc/self/ns/net", false},
      {"/proc/self/status", true},  // /proc's ordinary links still lead to the calling process
      {"/proc/cpuinfo", true},
  };
  for (const auto& c : cases) {
    auto r = check_path(&files, vars, chosen, c.path);
    EXPECT_EQ(r.ok(), c.admitted) << c.path;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
    }
  }
  EXPECT_EQ(canonical_path(spent + root.str()), "");
  EXPECT_EQ(canonical_path(root.str() + "/home/project/keys/../src/x"), root.str() + "/home/src/x");
}

TEST_F(PathScopeTest, AChosenFolderAdmitsItselfAndItsDirectEntriesOnly) {
  const std::string hidden = root.str() + "/home/project/.git";
  EXPECT_FALSE(check("home/project/.git").ok());
  chosen.admit(canonical_path(hidden));
  EXPECT_TRUE(check("home/project/.git").ok());
  EXPECT_TRUE(check("home/project/.git/objects").ok());
  EXPECT_FALSE(check("home/project/.git/objects/ab").ok());
  EXPECT_FALSE(check("home/project/.git/.lock").ok());
  EXPECT_FALSE(check("home/project/.gitx").ok());
}

TEST(OpenRule, AdmitsAddressesByTheBuiltInRule) {
  struct Case {
    std::string target;
    bool allowed;
  } cases[] = {
      {"https://service.harbourfox.example/help", true},
      {"http://a.b", true},
      {"mailto:someone@example.com", true},
      {"tel:+491234", false},  // "+" is no word character
      {"tel:0800123", true},
      {"https://é.example", true},
      {"https://\u00b2x", false},  // a superscript digit is no word character
      {"https://x", false},
      {"https:///etc/passwd", false},
      {"https://a\nb", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/etc", false},
      {"/home/u/.local/share/com.harbourfox.desktop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_open_rule(c.target), c.allowed) << c.target;
}

}  // namespace
}  // namespace shell
