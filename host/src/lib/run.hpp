#pragma once
// The host: registers the five native services, builds the application
// context on a thread of its own and runs the shell.
#include <pthread.h>

#include <memory>
#include <vector>

#include "shell/builder.hpp"
#include "shell/context.hpp"

namespace harbourfox_desktop_lib {

namespace run {
// Builds the shell and runs the event loop; the process ends inside it with
// status 0 when the application quits, 101 on a failure.
[[noreturn]] void run();
// The five native services in the order they are registered: the open action
// (with the working directories as the paths it opens), file system, store,
// HTTP client, dialog.
std::vector<std::unique_ptr<shell::Service>> native_services();
// The generated context builder (written by tools/gen_context).
shell::ApplicationContext inner(const shell::WebFileTable& web_files);
}  // namespace run

namespace generated {
// The embedded web document, a constant stored in the program.
extern const shell::WebFileTable kWebFileTable;
// The grants of host/capabilities/ (written by tools/gen_context).
shell::BridgeGrants make_bridge_grants();
}  // namespace generated

namespace detail {

// The steps of start-up that can fail, replaceable by tests only; the
// product always runs with the defaults.
struct StartSteps {
  int (*create_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = &pthread_create;
  shell::ApplicationContext (*build_context)(const shell::WebFileTable&) = &run::inner;
  shell::Result<std::unique_ptr<shell::Shell>> (*build_shell)(shell::Builder&&,
                                                              shell::ApplicationContext) = &build_default_shell;

  static shell::Result<std::unique_ptr<shell::Shell>> build_default_shell(shell::Builder&& builder,
                                                                          shell::ApplicationContext app) {
    return std::move(builder).build(std::move(app));
  }
};

[[noreturn]] void run_with(const StartSteps& steps);

inline constexpr const char* kContextThreadName = "build-context";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace detail

}  // namespace harbourfox_desktop_lib
