#pragma once
// What the services need from the desktop platform. The GTK backend provides
// the real one; tests provide fakes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

class Platform {
 public:
  virtual ~Platform() = default;
  // Shows the native folder chooser; `done` gets the chosen folder or nothing
  // when the user cancelled. `done` runs on the main thread.
  virtual void choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;
  // Opens a path or an address with the system's default handler.
  virtual Result<void> open_default(const std::string& target) = 0;
  // The operating system's credential store. Lookups of a missing secret give
  // nothing; a locked or unreachable store is a failure.
  virtual Result<std::optional<std::string>> secret_lookup(const std::string& account) = 0;
  virtual Result<void> secret_store(const std::string& account, const std::string& secret) = 0;
  virtual Result<void> secret_clear(const std::string& account) = 0;
  // Opens the credential store's connection and session ahead of the first
  // use (the page reads its session token before it draws the sign-in form).
  // Called on a worker thread; failures are left to that first use.
  virtual void prepare_secrets() {}
  // Runs `task` on the main thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // The proxies the desktop's settings give for `url`, in order of
  // preference, as URLs ("direct://" for a direct connection); nothing when
  // the platform has no say. Called from any thread; may block briefly.
  virtual std::optional<std::vector<std::string>> proxies_for(const std::string& url) {
    (void)url;
    return std::nullopt;
  }
};

}  // namespace shell
