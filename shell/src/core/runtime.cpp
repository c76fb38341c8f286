/*
 * Builds the runtime that owns the application context, the platform, the bridge with the given
 * services plus the built-in ones, a thread pool, and the context handed to services.
 * Runtime::create constructs it on the heap and only then runs the bridge's setup with that
 * context, whose task spawner captures `this`. prepare_for_page starts the platform's secret
 * preparation on the pool.
 */
#include "core/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <thread>

namespace shell {

namespace {

std::vector<std::unique_ptr<Service>> with_builtins(std::vector<std::unique_ptr<Service>> services) {
  for (auto& builtin : make_builtin_services()) services.push_back(std::move(builtin));
  return services;
}

}  // namespace

Runtime::Runtime(ApplicationContext app, std::vector<std::unique_ptr<Service>> services,
                 std::unique_ptr<Platform> platform)
    : app_(std::move(app)),
      platform_(std::move(platform)),
      bridge_(app_, with_builtins(std::move(services))),
      pool_(std::max(2u, std::thread::hardware_concurrency())),
      service_ctx_{app_,       user_folders(app_.identifier),
                   *platform_, [this](std::function<void()> task) { pool_.spawn(std::move(task)); },
                   resources_, chosen_,
                   nullptr} {
  // The file rule is made in the body because it needs service_ctx_.folders already built; until
  // then the field is null.
  service_ctx_.files = std::make_shared<FileRule>(app_, service_ctx_.folders, chosen_);
}

Result<std::unique_ptr<Runtime>> Runtime::create(ApplicationContext app, std::vector<std::unique_ptr<Service>> services,
                                                 std::unique_ptr<Platform> platform) {
  // Heap allocation keeps `this` fixed for the spawner lambda; setup runs only once every member
  // is built, and its failure discards the runtime.
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(app), std::move(services), std::move(platform)));
  if (auto r = runtime->bridge_.setup(runtime->service_ctx_); !r) return fail(r.error());
  return runtime;
}

void Runtime::prepare_for_page() {
  // Runs off the calling thread; the raw platform pointer stays valid while the runtime owns the
  // platform.
  pool_.spawn([platform = platform_.get()] { platform->prepare_secrets(); });
}

// GLib's home, user data and cache folders; the last two gain the identifier as a last component,
// and nothing is created here.
Folders user_folders(std::string_view identifier) {
  Folders f;
  f.home = g_get_home_dir();
  f.app_data = std::string(g_get_user_data_dir()) + "/" + std::string(identifier);
  f.cache = std::string(g_get_user_cache_dir()) + "/" + std::string(identifier);
  return f;
}

}  // namespace shell
