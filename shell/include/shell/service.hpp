#pragma once
// A native service: a named group of bridge commands.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/grants.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

struct ApplicationContext;
class Platform;
class FileRule;
class ResourceTable;
class ChosenFolders;

// Per-user folders of the application, derived from its identifier.
struct Folders {
  std::string home;      // the user's home folder
  std::string app_data;  // $XDG_DATA_HOME/<identifier>
  std::string cache;     // $XDG_CACHE_HOME/<identifier>
};

// The scopes handed to a service with an admitted call.
struct Scopes {
  const Scope* command = nullptr;  // the command scope of the matching grant entry, if any
  const Scope* global = nullptr;   // the service's global scope, if any
};

// What a service may use while it runs. Lives as long as the shell.
struct ServiceContext {
  const ApplicationContext& app;
  Folders folders;
  Platform& platform;
  // Runs a task on one of the shell's worker threads.
  std::function<void(std::function<void()>)> spawn;
  // What the pages hold by number (stores, requests, response bodies), one
  // table for every service.
  ResourceTable& resources;
  // The folders the user picked in the native chooser: the dialog service
  // admits them, the file-system side reads them.
  ChosenFolders& chosen;
  // The file-system side's rule on which paths a caller may reach and how
  // they are opened, for every service that touches files a page names.
  std::shared_ptr<const FileRule> files = nullptr;
};

class Service {
 public:
  virtual ~Service() = default;
  // The group name in "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // Called once while the shell is built; a failure stops start-up.
  virtual Result<void> setup(ServiceContext& ctx) = 0;
  // Called for an admitted call; `command` is the part after "|".
  // Must not block the caller for long: slow work goes to ctx.spawn.
  virtual void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder responder) = 0;
  // The application is exiting.
  virtual void on_exit() {}
  // Scripts injected into every page of the window, after the bridge object.
  virtual std::vector<std::string> init_scripts() const { return {}; }
};

}  // namespace shell
