// The key-value store service against real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_harness.hpp"
#include "services/common.hpp"
#include "services/store_file.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StoreTest : public ::testing::Test {
 protected:
  testing::ServiceRig rig{make_store_service()};
  fs::path file(const std::string& name) { return fs::path(rig.ctx.folders.app_data) / name; }
  void SetUp() override { ASSERT_TRUE(rig.setup().ok()); }
  void TearDown() override { rig.service->on_exit(); }
  testing::Answer run(const char* command, Json args) {
    return rig.invoke(testing::call(std::string("plugin:store|") + command, std::move(args)));
  }
  std::uint32_t load(const std::string& name) {
    auto a = run("load", {{"path", name}});
    EXPECT_TRUE(a.ok) << a.failure;
    return a.ok ? a.json().get<std::uint32_t>() : 0;
  }
};

TEST_F(StoreTest, RoundTripWritesTheFileForm) {
  auto rid = load("auth.json");
  EXPECT_EQ(load("auth.json"), rid);  // one store per file
  EXPECT_EQ(run("get", {{"rid", rid}, {"key", "user"}}).json(), Json::array({nullptr, false}));
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "http://localhost:3000"}}).ok);
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "user"}, {"value", {{"id", "u1"}, {"roles", {"a"}}}}}).ok);
  EXPECT_EQ(run("get", {{"rid", rid}, {"key", "user"}}).json(), Json::array({{{"id", "u1"}, {"roles", {"a"}}}, true}));
  EXPECT_EQ(run("delete", {{"rid", rid}, {"key", "user"}}).json(), true);
  EXPECT_EQ(run("delete", {{"rid", rid}, {"key", "user"}}).json(), false);
  ASSERT_TRUE(run("save", {{"rid", rid}}).ok);
  EXPECT_EQ(slurp(file("auth.json")), "{\n  \"apiBaseUrl\": \"http://localhost:3000\"\n}");
  EXPECT_EQ(run("keys", {{"rid", rid}}).json(), Json::array({"apiBaseUrl"}));
  EXPECT_EQ(run("length", {{"rid", rid}}).json(), 1);
}

TEST_F(StoreTest, BadCallsFailClearlyAndWriteNothingOutsideTheFolder) {
  for (const char* path : {"../escape.json", "/tmp/abs.json", "a/../../b.json", ""}) {
    auto a = run("load", {{"path", path}});
    EXPECT_FALSE(a.ok) << path;
  }
  EXPECT_FALSE(fs::exists(fs::path(rig.ctx.folders.app_data).parent_path() / "escape.json"));
  // Hidden entries of the folder belong to others, the web view's own storage among them.
  for (const char* path : {".webkit/x.json", "sub/.hidden/x.json", ".auth.json", "./.webkit/x.json"}) {
    auto a = run("load", {{"path", path}});
    EXPECT_EQ(a.failure, "forbidden path: " + file(path).lexically_normal().string()) << path;
  }
  EXPECT_FALSE(fs::exists(file(".webkit")));
  EXPECT_EQ(run("get", {{"rid", 999999}, {"key", "x"}}).failure, "resource id 999999 is invalid");
  auto rid = load("drafts.json");
  EXPECT_FALSE(run("get", {{"rid", rid}}).ok);
  EXPECT_FALSE(run("set", {{"rid", rid}, {"key", 5}}).ok);
  EXPECT_FALSE(run("get", {{"rid", "1"}, {"key", "x"}}).ok);
  EXPECT_FALSE(run("load", Json::array()).ok);
}

// An object holding objects `levels` deep.
std::string nested_object(std::size_t levels) {
  std::string text;
  for (std::size_t i = 1; i < levels; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(levels - 1, '}');
}

TEST_F(StoreTest, DamagedOrMissingFilesLoadEmptyAndTheNextSaveReplacesThem) {
  fs::create_directories(rig.ctx.folders.app_data);
  // Nesting beyond the bound counts as damage: such a value could not be
  // copied or written back without exhausting the stack.
  for (const std::string& damaged : {std::string("{not json"), std::string("[1,2]"), std::string("\"text\""),
                                     std::string(), nested_object(513), nested_object(100000)}) {
    std::ofstream(file("auth.json"), std::ios::trunc) << damaged;
    {
      testing::ServiceRig fresh{make_store_service()};
      fresh.ctx.folders = rig.ctx.folders;
      ASSERT_TRUE(fresh.setup().ok());
      auto l = fresh.invoke(testing::call("plugin:store|load", {{"path", "auth.json"}}));
      auto rid = l.json();
      EXPECT_EQ(fresh.invoke(testing::call("plugin:store|length", {{"rid", rid}})).json(), 0) << damaged.size();
      EXPECT_EQ(slurp(file("auth.json")), damaged);  // loading writes nothing
      fresh.invoke(testing::call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}}));
      fresh.invoke(testing::call("plugin:store|save", {{"rid", rid}}));
      EXPECT_EQ(slurp(file("auth.json")), "{\n  \"k\": 1\n}");
      fresh.service->on_exit();
    }
  }
  // Nesting up to the bound is an ordinary value.
  std::ofstream(file("deep.json"), std::ios::trunc) << nested_object(512);
  auto deep = load("deep.json");
  EXPECT_EQ(run("length", {{"rid", deep}}).json(), 1);
  ASSERT_TRUE(run("save", {{"rid", deep}}).ok);
  EXPECT_EQ(Json::parse(*slurp(file("deep.json"))), Json::parse(nested_object(512)));

  // A missing file and folder: the save creates both.
  auto rid = load("nested/new.json");
  EXPECT_EQ(run("length", {{"rid", rid}}).json(), 0);
  ASSERT_TRUE(run("save", {{"rid", rid}}).ok);
  EXPECT_EQ(slurp(file("nested/new.json")), "{}");
}

TEST_F(StoreTest, SavesByItself100msAfterTheLastChange) {
  auto rid = load("auth.json");
  const auto first = std::chrono::steady_clock::now();
  run("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  std::this_thread::sleep_for(60ms);
  const auto second = std::chrono::steady_clock::now();
  run("set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
  std::this_thread::sleep_for(60ms);
  // The second change restarted the wait: nothing may be written before 100 ms after it.
  if (std::chrono::steady_clock::now() - second < 95ms) {
    EXPECT_FALSE(fs::exists(file("auth.json")));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - first, 100ms);
  for (int i = 0; i < 200 && !fs::exists(file("auth.json")); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slurp(file("auth.json")), "{\n  \"a\": 1,\n  \"b\": 2\n}");
}

TEST_F(StoreTest, ExitSavesEveryLoadedStoreEvenJustAfterAChange) {
  auto auth = load("auth.json");
  auto drafts = load("drafts.json");
  run("set", {{"rid", auth}, {"key", "apiBaseUrl"}, {"value", "x"}});
  run("set", {{"rid", drafts}, {"key", "c1"}, {"value", {{"message", "m"}}}});
  // The page let go of its id: the store is still saved at exit.
  ASSERT_TRUE(rig.ctx.resources.close(drafts));
  rig.service->on_exit();
  EXPECT_EQ(slurp(file("auth.json")), "{\n  \"apiBaseUrl\": \"x\"\n}");
  EXPECT_EQ(slurp(file("drafts.json")), "{\n  \"c1\": {\n    \"message\": \"m\"\n  }\n}");
}

// Temporary files a save left beside `path`.
std::vector<std::string> save_leftovers(const fs::path& path) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(path.parent_path()))
    if (e.path() != path) out.push_back(e.path().filename().string());
  return out;
}

TEST_F(StoreTest, AKillDuringASaveLeavesTheOldOrTheNewFileWholeAndTheNextLoadClearsItsTemporaryFile) {
  const fs::path path = file("auth.json");
  Json big = Json::object();
  for (int i = 0; i < 20000; ++i) big["key" + std::to_string(i)] = std::string(40, 'x');
  ASSERT_TRUE(write_store_file(path.string(), Json{{"generation", "old"}}).ok());
  // Kill savers until one dies between creating its temporary file and the rename.
  for (int round = 0; round < 200 && save_leftovers(path).empty(); ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        big["generation"] = i;
        (void)write_store_file(path.string(), big);
      }
    }
    // Killed once one of its saves has begun (its temporary file stands), at
    // a varying point of that save: how long the saver takes to get there
    // depends on the machine's load and on the build (a sanitizer's is slower).
    const std::string prefix = ".auth.json.tmp-" + std::to_string(child) + "-";
    auto begun = [&] {
      return std::ranges::any_of(save_leftovers(path), [&](const std::string& n) { return n.starts_with(prefix); });
    };
    for (int i = 0; i < 5000 && !begun(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto text = slurp(path);
    ASSERT_TRUE(text);
    Json back = Json::parse(*text, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << "round " << round;
    EXPECT_TRUE(back.contains("generation"));
  }
  ASSERT_FALSE(save_leftovers(path).empty()) << "no kill landed mid-save";
  // A save of a process that still runs (another instance) is not touched,
  // nor is anything that merely resembles the naming.
  const std::string live = ".auth.json.tmp-" + std::to_string(getppid()) + "-0";
  for (const std::string& name : {live, std::string(".auth.json.tmp-x-1"), std::string(".drafts.json.tmp-1-1")})
    std::ofstream(file(name)) << "{";

  auto rid = load("auth.json");
  EXPECT_TRUE(run("get", {{"rid", rid}, {"key", "generation"}}).json()[1]);
  auto left = save_leftovers(path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live, ".auth.json.tmp-x-1", ".drafts.json.tmp-1-1"}));
}

}  // namespace
}  // namespace shell
