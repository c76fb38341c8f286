// The key-value store service: one store per file name in the
// application-data folder, saved on request, 100 ms after the last change and
// at exit.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "common.hpp"
#include "core/log_line.hpp"
#include "shell/bridge.hpp"
#include "store_file.hpp"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAutoSaveDelay = std::chrono::milliseconds(100);

class Store : public Resource {
 public:
  explicit Store(std::string path) : path_(std::move(path)), data_(read_store_file(path_)) {
    remove_stale_save_files(path_);
  }

  const std::string& path() const { return path_; }

  template <typename F>
  auto with_data(F&& f) {
    std::lock_guard lock(data_mutex_);
    return f(data_);
  }

  // Saves serialise, and each writes the state at its own start, so the last
  // save to run leaves the latest state on disk.
  Result<void> save() {
    std::lock_guard save_lock(save_mutex_);
    Json snapshot = with_data([](Json& d) { return d; });
    return write_store_file(path_, snapshot);
  }

  void reload() {
    Json fresh = read_store_file(path_);
    with_data([&](Json& d) { d = std::move(fresh); });
  }

 private:
  std::string path_;
  std::mutex data_mutex_;
  std::mutex save_mutex_;
  Json data_;
};

// Saves nobody waits for (the automatic and the exit saves) report their failure
// on standard error only.
void save_unattended(Store& store, const char* when) {
  if (auto saved = store.save(); !saved)
    std::fprintf(stderr, "store: %s save failed: %s\n", when, log_line(saved.error()).c_str());
}

// Saves each changed store once no change has come for 100 ms.
class AutoSaver {
 public:
  // Throws std::system_error when its thread cannot be started.
  AutoSaver() try : thread_([this] { run(); }) {
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "unable to start the store's save thread");
  }
  ~AutoSaver() { stop(); }

  void touch(const std::shared_ptr<Store>& store) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      due_[store] = Clock::now() + kAutoSaveDelay;
    }
    cv_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      due_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto next = due_.begin();
      for (auto it = due_.begin(); it != due_.end(); ++it)
        if (it->second < next->second) next = it;
      // A copy: the wait reads its deadline again after waking, and by then
      // the entry may be gone (stop() empties the table, a save erases it).
      const Clock::time_point due = next->second;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto store = next->first;
      due_.erase(next);
      lock.unlock();
      save_unattended(*store, "automatic");
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::shared_ptr<Store>, Clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;
};

class StoreService : public Service {
 public:
  std::string_view name() const override { return "store"; }

  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    return {};
  }

  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    const Json& args = call.args;
    if (command == "load") return load(args, r);
    if (command == "get_store") return get_store(args, r);
    auto rid = arg_rid(args);
    if (!rid) return r.reject(rid.error());
    auto store = ctx_->resources.get_as<Store>(*rid);
    if (!store) return r.reject("resource id " + std::to_string(*rid) + " is invalid");

    if (command == "get") {
      auto key = arg_string(args, "key");
      if (!key) return r.reject(key.error());
      return r.resolve(store->with_data([&](Json& d) {
        auto it = d.find(*key);
        return it == d.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
      }));
    }
    if (command == "set") {
      auto key = arg_string(args, "key");
      if (!key) return r.reject(key.error());
      const Json* value = arg_optional(args, "value");
      store->with_data([&](Json& d) { d[*key] = value ? *value : Json(nullptr); });
      saver_.touch(store);
      return r.resolve(Json(nullptr));
    }
    if (command == "delete") {
      auto key = arg_string(args, "key");
      if (!key) return r.reject(key.error());
      bool existed = store->with_data([&](Json& d) { return d.erase(*key) > 0; });
      saver_.touch(store);  // every delete arms a save, whether or not the key was there
      return r.resolve(Json(existed));
    }
    if (command == "has") {
      auto key = arg_string(args, "key");
      if (!key) return r.reject(key.error());
      return r.resolve(Json(store->with_data([&](Json& d) { return d.contains(*key); })));
    }
    if (command == "clear" || command == "reset") {
      store->with_data([](Json& d) { d = Json::object(); });
      saver_.touch(store);
      return r.resolve(Json(nullptr));
    }
    if (command == "keys" || command == "values" || command == "entries") {
      return r.resolve(store->with_data([&](Json& d) {
        Json out = Json::array();
        for (auto& [k, v] : d.items()) {
          if (command == "keys") out.push_back(k);
          else if (command == "values") out.push_back(v);
          else out.push_back(Json::array({k, v}));
        }
        return out;
      }));
    }
    if (command == "length") return r.resolve(Json(store->with_data([](Json& d) { return d.size(); })));
    if (command == "save") {
      return spawn_guarded(*ctx_, r, [store](const Responder& r) {
        auto saved = store->save();
        saved ? r.resolve(Json(nullptr)) : r.reject(saved.error());
      });
    }
    if (command == "reload") {
      return spawn_guarded(*ctx_, r, [store](const Responder& r) {
        store->reload();
        r.resolve(Json(nullptr));
      });
    }
    r.reject(not_found(call));
  }

  void on_exit() override {
    saver_.stop();
    std::vector<std::shared_ptr<Store>> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& [path, entry] : by_path_) open.push_back(entry.store);
    }
    for (auto& s : open) save_unattended(*s, "exit");
  }

 private:
  struct Entry {
    std::uint32_t rid;
    std::shared_ptr<Store> store;  // kept for the exit save even after the page closes its id
  };

  // Store files live in the application-data folder; a name that would leave
  // it (absolute, or with a ".." component) is refused. Like the file
  // commands, a store never touches a hidden entry: those belong to others
  // (the web view keeps its own storage there).
  Result<std::string> store_path(const std::string& name) const {
    namespace fs = std::filesystem;
    fs::path p(name);
    if (name.empty() || p.is_absolute() || name.find('\0') != std::string::npos)
      return fail("invalid store path: " + name);
    for (const auto& part : p)
      if (part == "..") return fail("invalid store path: " + name);
    const fs::path relative = p.lexically_normal();
    const std::string path = (fs::path(ctx_->folders.app_data) / relative).string();
    for (const auto& part : relative)
      if (part.string().starts_with(".")) return fail("forbidden path: " + path);
    return path;
  }

  void load(const Json& args, const Responder& r) {
    auto name = arg_string(args, "path");
    if (!name) return r.reject(name.error());
    auto path = store_path(*name);
    if (!path) return r.reject(path.error());
    spawn_guarded(*ctx_, r, [this, path = *path](const Responder& r) {
      std::lock_guard lock(mutex_);
      if (auto it = by_path_.find(path); it != by_path_.end()) {
        if (ctx_->resources.get(it->second.rid) == it->second.store) return r.resolve(Json(it->second.rid));
        // The page closed its id: the same store (one per file) gets a new one.
        it->second.rid = ctx_->resources.add(it->second.store);
        return r.resolve(Json(it->second.rid));
      }
      auto store = std::make_shared<Store>(path);
      std::uint32_t rid = ctx_->resources.add(store);
      by_path_[path] = Entry{rid, store};
      r.resolve(Json(rid));
    });
  }

  void get_store(const Json& args, const Responder& r) {
    auto name = arg_string(args, "path");
    if (!name) return r.reject(name.error());
    auto path = store_path(*name);
    if (!path) return r.reject(path.error());
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(*path);
    if (it != by_path_.end() && ctx_->resources.get(it->second.rid)) return r.resolve(Json(it->second.rid));
    r.resolve(Json(nullptr));
  }

  ServiceContext* ctx_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, Entry> by_path_;
  AutoSaver saver_;
};

}  // namespace

std::unique_ptr<Service> make_store_service() { return std::make_unique<StoreService>(); }

}  // namespace shell
