#pragma once
// Pieces every service shares: the resource table, argument readers and the
// guard that turns a stray exception into a failure answer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

// Something a page holds by number (a store, a request, a response body).
class Resource {
 public:
  virtual ~Resource() = default;
  // The page let go of it (or the application ends).
  virtual void close() {}
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> r);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  template <typename T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Removes and closes; false when nothing had that number.
  bool close(std::uint32_t rid);
  std::shared_ptr<Resource> take(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

// The failure answer of a granted command that nothing implements.
std::string not_found(const Invocation& call);

// Argument readers: a clear failure text names the missing or mistyped argument.
Result<std::string> arg_string(const Json& args, std::string_view key);
Result<std::uint32_t> arg_rid(const Json& args, std::string_view key = "rid");
const Json* arg_optional(const Json& args, std::string_view key);

// Runs `fn` and turns an exception into a failure answer.
void guarded(const Responder& r, const std::function<void()>& fn);

// Runs `fn` on a worker thread, guarded.
void spawn_guarded(ServiceContext& ctx, Responder r, std::function<void(const Responder&)> fn);

}  // namespace shell
