#pragma once
// The shell apart from its toolkit: the application context, the services
// behind the bridge (the host's in the order it registered them, then the
// built-in groups), the worker threads they run on, the per-user folders, and
// what the services share: the pages' numbered resources and the chosen folders.
// A backend builds one, then carries the bridge to its window.
#include <memory>
#include <string_view>
#include <vector>

#include "core/path_scope.hpp"
#include "core/worker_pool.hpp"
#include "services/common.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/platform.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

class Runtime {
 public:
  // Starts the worker threads (std::system_error when one cannot start) and
  // sets every service up in order; the first failure stops start-up.
  static Result<std::unique_ptr<Runtime>> create(ApplicationContext app, std::vector<std::unique_ptr<Service>> services,
                                                 std::unique_ptr<Platform> platform);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const ApplicationContext& app() const { return app_; }
  const Folders& folders() const { return service_ctx_.folders; }
  Bridge& bridge() { return bridge_; }
  // Starts, on a worker, what makes the page's first native calls cheaper (the
  // credential store's connection), while the page is still loading.
  void prepare_for_page();

 private:
  Runtime(ApplicationContext app, std::vector<std::unique_ptr<Service>> services, std::unique_ptr<Platform> platform);

  ApplicationContext app_;
  std::unique_ptr<Platform> platform_;
  // Declared before the bridge: what the pages still hold goes after every
  // service and every task that could reach it.
  ResourceTable resources_;
  ChosenFolders chosen_;
  Bridge bridge_;
  // Joined before the bridge goes, so no task outlives the services it uses.
  WorkerPool pool_;
  ServiceContext service_ctx_;
};

// $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier> (GLib's defaults
// ~/.local/share and ~/.cache), and the home folder. Nothing is created.
Folders user_folders(std::string_view identifier);

}  // namespace shell
