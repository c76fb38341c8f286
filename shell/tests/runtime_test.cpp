// The shell's composition: the host's services in the order it registered
// them, then the built-in groups, all set up before the window opens.
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "service_harness.hpp"

namespace shell {
namespace {

// A service that notes its setup and may refuse it.
class Recorder : public Service {
 public:
  Recorder(std::string name, std::vector<std::string>& log, bool refuse = false)
      : name_(std::move(name)), log_(log), refuse_(refuse) {}
  std::string_view name() const override { return name_; }
  Result<void> setup(ServiceContext& ctx) override {
    log_.push_back(name_ + (ctx.spawn ? "" : " without workers"));
    if (refuse_) return fail("cannot open the " + name_ + " file");
    return {};
  }
  void invoke(std::string_view, const Invocation&, const Scopes&, Responder r) override { r.resolve(Json(name_)); }
  std::vector<std::string> init_scripts() const override { return {"/*" + name_ + "*/"}; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool refuse_;
};

Result<std::unique_ptr<Runtime>> compose(std::vector<std::string>& log,
                                         std::vector<std::pair<std::string, bool>> plan) {
  std::vector<std::unique_ptr<Service>> services;
  for (const auto& [name, refuse] : plan) services.push_back(std::make_unique<Recorder>(name, log, refuse));
  return Runtime::create(testing::test_app(), std::move(services), std::make_unique<testing::FakePlatform>());
}

TEST(Runtime, SetsTheServicesUpInOrderThenTheBuiltInGroups) {
  std::vector<std::string> log;
  auto runtime = compose(log, {{"shell", false}, {"fs", false}, {"store", false}});
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  EXPECT_EQ(log, (std::vector<std::string>{"shell", "fs", "store"}));
  EXPECT_EQ((*runtime)->folders().app_data.substr((*runtime)->folders().app_data.rfind('/')),
            "/com.harbourfox.desktop");

  // The built-in groups come after the host's services: their page scripts follow.
  const std::string script = (*runtime)->bridge().page_script();
  const auto store_at = script.find("/*store*/");
  ASSERT_NE(store_at, std::string::npos);
  EXPECT_LT(script.find("/*shell*/"), store_at);
  EXPECT_GT(script.find("plugin:webview|print"), store_at);
}

TEST(Runtime, TheFirstFailingSetupStopsStartUp) {
  std::vector<std::string> log;
  auto runtime = compose(log, {{"shell", false}, {"fs", true}, {"store", false}});
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error(), "cannot open the fs file");
  EXPECT_EQ(log, (std::vector<std::string>{"shell", "fs"}));
}

}  // namespace
}  // namespace shell
