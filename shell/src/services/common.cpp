/*
 * Implements the helpers every service shares. A mutex-guarded table hands out numbered resources
 * and closes them on request. Argument readers pull typed values out of a JSON object and fail
 * with a text that names the key. guarded turns any exception thrown by a service body into a
 * rejection, and spawn_guarded does the same on a task given to the context's spawn.
 */
#include "common.hpp"

#include <exception>
#include <vector>

namespace shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> r) {
  std::lock_guard lock(mutex_);
  // Numbers count up from 1. When the counter wraps, next_ skips 0, so 0 is never handed out.
  std::uint32_t rid = next_++;
  if (next_ == 0) next_ = 1;
  items_[rid] = std::move(r);
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  auto r = std::move(it->second);
  items_.erase(it);
  return r;
}

bool ResourceTable::close(std::uint32_t rid) {
  // take drops the lock before returning, so the resource's close hook runs outside the table's
  // lock.
  auto r = take(rid);
  if (!r) return false;
  r->close();
  return true;
}

std::string not_found(const Invocation& call) { return "Command " + call.command + " not found"; }

Result<std::string> arg_string(const Json& args, std::string_view key) {
  if (!args.is_object()) return fail("invalid args: expected an object");
  auto it = args.find(key);
  // A null value counts as missing.
  if (it == args.end() || it->is_null()) return fail("invalid args: missing `" + std::string(key) + "`");
  if (!it->is_string()) return fail("invalid args: `" + std::string(key) + "` must be a string");
  return it->get<std::string>();
}

Result<std::uint32_t> arg_rid(const Json& args, std::string_view key) {
  if (!args.is_object()) return fail("invalid args: expected an object");
  auto it = args.find(key);
  // Only integers from 0 to 0xffffffff, the uint32 range, pass. A float, a negative number or a
  // larger one all get the same failure.
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
      it->get<std::int64_t>() > 0xffffffffLL)
    return fail("invalid args: `" + std::string(key) + "` must be a resource id");
  return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

const Json* arg_optional(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

void guarded(const Responder& r, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    r.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    r.reject("internal error");
  }
}

void spawn_guarded(ServiceContext& ctx, Responder r, std::function<void(const Responder&)> fn) {
  // The responder moves into the task and is passed to fn by reference. fn therefore answers
  // through the same responder that guarded uses for exceptions.
  ctx.spawn([r = std::move(r), fn = std::move(fn)] { guarded(r, [&] { fn(r); }); });
}

}  // namespace shell
