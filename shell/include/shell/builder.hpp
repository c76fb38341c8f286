#pragma once
// Building and running the shell: the host registers its services into a
// builder, then builds the shell from the builder and the application context
// and runs the event loop on the main thread.
#include <memory>
#include <vector>

#include "shell/context.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the application quits; every service then gets
  // the exit notice. Returns the process's exit status: 0 when the
  // application quit, 101 after a failure raised while the loop ran.
  virtual int run() = 0;
};

class Builder {
 public:
  Builder() = default;  // the shell's default settings
  Builder(Builder&&) = default;
  Builder& operator=(Builder&&) = default;

  // Records a service; its setup runs when the shell is built.
  Builder& plugin(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
  }

  // Creates the native runtime and the menu, registers the built-in groups
  // after the recorded services and sets every service up. Must be called on
  // the main thread.
  Result<std::unique_ptr<Shell>> build(ApplicationContext app) &&;

 private:
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace shell
