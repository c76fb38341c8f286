#pragma once
// Drives services and the bridge the way the backend does, synchronously.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/path_scope.hpp"
#include "services/common.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/platform.hpp"

namespace shell::testing {

struct Answer {
  bool ok = false;
  Reply reply;
  std::string failure;

  const Json& json() const { return std::get<Json>(reply); }
  const Bytes& bytes() const { return std::get<Bytes>(reply); }
};

class FakePlatform : public Platform {
 public:
  std::optional<std::string> next_folder;
  std::vector<std::string> opened;
  // What the desktop's proxy settings answer, and the URLs they were asked for.
  std::optional<std::vector<std::string>> proxies;
  std::vector<std::string> proxy_asked;
  void choose_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(next_folder);
  }
  Result<void> open_default(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  Result<std::optional<std::string>> secret_lookup(const std::string&) override { return fail("no keyring"); }
  Result<void> secret_store(const std::string&, const std::string&) override { return fail("no keyring"); }
  Result<void> secret_clear(const std::string&) override { return fail("no keyring"); }
  void post_to_main(std::function<void()> task) override { task(); }
  // Asked from the transfers' threads, several at once.
  std::optional<std::vector<std::string>> proxies_for(const std::string& url) override {
    std::lock_guard lock(proxy_mutex_);
    proxy_asked.push_back(url);
    return proxies;
  }

 private:
  std::mutex proxy_mutex_;
};

// A fresh folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hfx-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

inline ApplicationContext test_app() {
  ApplicationContext app;
  app.product_name = "harbourFox";
  app.version = "0.1.0";
  app.identifier = "com.harbourfox.desktop";
  app.package.name = "harbourFox";
  app.names = {"harbourfox", "harbourfox://localhost", "com.harbourfox.desktop.Session", "harbourFox session",
               "harbourfox-desktop-http/0.1.0"};
  return app;
}

inline Caller main_page() { return Caller{"main", "main", "harbourfox://localhost", true}; }

inline Invocation call(std::string command, Json args = Json::object()) {
  Invocation c;
  c.command = std::move(command);
  c.args = std::move(args);
  c.caller = main_page();
  return c;
}

// Runs one call through `run` and waits for its answer.
template <typename Run>
Answer settle(Run&& run, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  run(Responder([promise](bool ok, Reply reply, std::string failure) {
    promise->set_value(Answer{ok, std::move(reply), std::move(failure)});
  }));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "call did not settle";
    return Answer{false, Json(nullptr), "timed out"};
  }
  return future.get();
}

// One service set up over a home folder of its own, with a resource table
// and chosen folders of its own or those of another rig (as the services of
// one shell share them).
struct ServiceRig {
  TempDir home;
  ApplicationContext app = test_app();
  FakePlatform platform;
  ResourceTable own_resources;
  ChosenFolders own_chosen;
  ServiceContext ctx;
  std::unique_ptr<Service> service;

  explicit ServiceRig(std::unique_ptr<Service> s) : ServiceRig(std::move(s), own_resources, own_chosen) {}
  ServiceRig(std::unique_ptr<Service> s, ServiceRig& beside)
      : ServiceRig(std::move(s), beside.ctx.resources, beside.ctx.chosen) {}

  Result<void> setup() { return service->setup(ctx); }

  Answer invoke(const Invocation& c, const Scopes& scopes = {}) {
    std::string name = c.command.substr(c.command.find('|') + 1);
    return settle([&](Responder r) { service->invoke(name, c, scopes, std::move(r)); });
  }

 private:
  ServiceRig(std::unique_ptr<Service> s, ResourceTable& resources, ChosenFolders& chosen)
      : ctx{app,
            Folders{home.str(), home.str() + "/.local/share/com.harbourfox.desktop",
                    home.str() + "/.cache/com.harbourfox.desktop"},
            platform,
            [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
            resources,
            chosen,
            nullptr},
        service(std::move(s)) {
    ctx.files = std::make_shared<FileRule>(app, ctx.folders, chosen);
  }
};

}  // namespace shell::testing
