// The shell's own command groups. Only the cheap getters are implemented; the
// rest of what the grants admit answers "Command <name> not found".
#include <filesystem>

#include "common.hpp"
#include "folders.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/platform.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

// A command group that rejects every command with the not-found text. It is the base of the other
// groups here, and used as it is, it makes up the whole of the event, window, image, menu, tray
// and channel groups.
class Group : public Service {
 public:
  explicit Group(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Only stores the context pointer. The subclasses' invoke dereferences ctx_, so setup must run
  // before any call reaches them.
  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    return {};
  }
  void invoke(std::string_view, const Invocation& call, const Scopes&, Responder r) override {
    r.reject(not_found(call));
  }

 protected:
  std::string name_;
  ServiceContext* ctx_ = nullptr;
};

// A missing or null entry fails the same way as a wrong type, so a page that passes nothing must
// send an empty list. A single non-string element fails the whole list.
Result<std::vector<std::string>> string_list(const Json& args, const char* key) {
  const Json* list = arg_optional(args, key);
  if (!list || !list->is_array()) return fail(std::string("invalid args: `") + key + "` must be a list of strings");
  std::vector<std::string> out;
  for (const auto& v : *list) {
    if (!v.is_string()) return fail(std::string("invalid args: `") + key + "` must be a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Normalizes lexically and strips trailing separators but keeps a lone "/". An empty result
// becomes ".". For example, "a/b/../c/" gives "a/c" and "" gives ".".
std::string normalized(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

class PathGroup : public Group {
 public:
  PathGroup() : Group("path") {}
  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    const Json& args = call.args;
    // The folder number goes through base_directory, and a non-empty `path` is joined below it and
    // normalized. With base "/home/u", "x/../y" answers "/home/u/y". An absolute `path` replaces
    // the base, as std::filesystem's operator/ does.
    if (command == "resolve_directory") {
      const Json* dir = arg_optional(args, "directory");
      if (!dir || !dir->is_number_integer()) return r.reject("invalid args: `directory` must be a number");
      auto base = base_directory(dir->get<long long>(), ctx_->folders);
      if (!base) return r.reject(base.error());
      std::string out = *base;
      if (auto p = arg_optional(args, "path"); p && p->is_string() && !p->get<std::string>().empty())
        out = normalized(fs::path(out) / p->get<std::string>());
      return r.resolve(Json(out));
    }
    if (command == "join" || command == "resolve") {
      auto parts = string_list(args, "paths");
      if (!parts) return r.reject(parts.error());
      // resolve starts from the process's current folder and join starts from nothing. Each part
      // is appended with /=, so an absolute part discards what came before: join of ["a", "/b",
      // "c"] answers "/b/c".
      fs::path p = command == "resolve" ? fs::current_path() : fs::path();
      for (const auto& s : *parts) p /= s;
      return r.resolve(Json(normalized(p)));
    }
    // Every remaining command needs a string `path`. An unknown command without one is therefore
    // rejected for the argument, not as not-found.
    auto path = arg_string(args, "path");
    if (!path) return r.reject(path.error());
    fs::path p(*path);
    if (command == "normalize") return r.resolve(Json(normalized(p)));
    if (command == "is_absolute") return r.resolve(Json(p.is_absolute()));
    // A bare name has no parent path, so "file.txt" answers "." and "/a/b" answers "/a".
    if (command == "dirname") return r.resolve(Json(p.has_parent_path() ? p.parent_path().string() : "."));
    // extension() keeps the leading dot, which substr(1) drops, so "x.tar.gz" answers "gz". A
    // dot-file such as ".bashrc" has no extension and is rejected.
    if (command == "extname") {
      std::string ext = p.extension().string();
      if (ext.empty()) return r.reject("path has no extension");
      return r.resolve(Json(ext.substr(1)));
    }
    if (command == "basename") {
      // Normalizing first keeps a trailing separator from leaving an empty filename. The `ext`
      // suffix is cut only when the name is longer than it, so basename("a.txt", ".txt") is "a",
      // while a name equal to the suffix stays whole.
      std::string base = fs::path(normalized(p)).filename().string();
      if (auto ext = arg_optional(args, "ext"); ext && ext->is_string()) {
        const std::string e = ext->get<std::string>();
        if (!e.empty() && base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0)
          base.resize(base.size() - e.size());
      }
      return r.resolve(Json(base));
    }
    r.reject(not_found(call));
  }
};

class AppGroup : public Group {
 public:
  AppGroup() : Group("app") {}
  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    const ApplicationContext& app = ctx_->app;
    // The package name wins when it is set; otherwise the product name is answered.
    if (command == "name") return r.resolve(Json(app.package.name.empty() ? app.product_name : app.package.name));
    if (command == "version") return r.resolve(Json(app.version));
    if (command == "identifier") return r.resolve(Json(app.identifier));
    if (command == "shell_version") return r.resolve(Json(std::string("0.1.0")));
    if (command == "bundle_type") return r.resolve(Json(nullptr));
    if (command == "supports_multiple_windows") return r.resolve(Json(true));
    r.reject(not_found(call));
  }
};

class ResourcesGroup : public Group {
 public:
  ResourcesGroup() : Group("resources") {}
  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    // Closing removes the id from the table and runs the resource's close hook. An unknown or
    // already closed id is rejected.
    if (command != "close") return r.reject(not_found(call));
    auto rid = arg_rid(call.args);
    if (!rid) return r.reject(rid.error());
    if (!ctx_->resources.close(*rid)) return r.reject("resource id " + std::to_string(*rid) + " is invalid");
    r.resolve(Json(nullptr));
  }
};

// print is replaced by a command the grants refuse.
class WebviewGroup : public Group {
 public:
  WebviewGroup() : Group("webview") {}
  // invoke is inherited from Group, so even a print call that gets through is answered with the
  // not-found text.
  std::vector<std::string> init_scripts() const override {
    return {R"JS((function () {
  window.print = function () {
    return window.nativeBridge.invoke("plugin:webview|print", {});
  };
})();)JS"};
  }
};

// The operating system's credential store, one entry per account name.
class KeyringGroup : public Group {
 public:
  KeyringGroup() : Group("keyring") {}
  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    // All three commands share the account checks below, which run before any store access.
    if (command != "get" && command != "set" && command != "delete") return r.reject(not_found(call));
    auto account = arg_string(call.args, "account");
    if (!account) return r.reject(account.error());
    if (account->empty()) return r.reject("invalid args: `account` must not be empty");
    // The credential store takes C strings: a NUL would silently cut the text.
    if (account->find('\0') != std::string::npos) return r.reject("invalid args: `account` holds a NUL character");
    // Stays empty for get and delete; only set reads a `secret`.
    std::string secret;
    if (command == "set") {
      auto s = arg_string(call.args, "secret");
      if (!s) return r.reject(s.error());
      if (s->find('\0') != std::string::npos) return r.reject("invalid args: `secret` holds a NUL character");
      secret = std::move(*s);
    }
    Platform& platform = ctx_->platform;
    // The store is reached on a worker thread, and an exception there becomes a failure answer.
    // The command, account and secret are copied into the task, while the platform is captured by
    // reference.
    spawn_guarded(*ctx_, r,
                  [&platform, command = std::string(command), account = *account,
                   secret = std::move(secret)](const Responder& r) {
                    if (command == "get") {
                      auto found = platform.secret_lookup(account);
                      if (!found) return r.reject(found.error());
                      // The lookup yields a result holding an optional. An error rejects, an
                      // absent entry resolves to null, and a found one resolves to its text.
                      return r.resolve(*found ? Json(**found) : Json(nullptr));
                    }
                    auto done =
                        command == "set" ? platform.secret_store(account, secret) : platform.secret_clear(account);
                    done ? r.resolve(Json(nullptr)) : r.reject(done.error());
                  });
  }
};

}  // namespace

// Builds one instance of each group, and the caller receives them in this order.
std::vector<std::unique_ptr<Service>> make_builtin_services() {
  std::vector<std::unique_ptr<Service>> out;
  out.push_back(std::make_unique<PathGroup>());
  out.push_back(std::make_unique<Group>("event"));
  out.push_back(std::make_unique<Group>("window"));
  out.push_back(std::make_unique<WebviewGroup>());
  out.push_back(std::make_unique<AppGroup>());
  out.push_back(std::make_unique<ResourcesGroup>());
  out.push_back(std::make_unique<Group>("image"));
  out.push_back(std::make_unique<Group>("menu"));
  out.push_back(std::make_unique<Group>("tray"));
  out.push_back(std::make_unique<Group>("channel"));
  out.push_back(std::make_unique<KeyringGroup>());
  return out;
}

}  // namespace shell
