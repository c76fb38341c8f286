#include "shell/bridge.hpp"

#include <exception>

#include "admission.hpp"
#include "core/bounded_json.hpp"
#include "core/call_args.hpp"

namespace shell {

struct Bridge::Impl {
  const ApplicationContext& app;
  std::vector<std::unique_ptr<Service>> services;

  Service* find(std::string_view group) const {
    for (const auto& s : services)
      if (s->name() == group) return s.get();
    return nullptr;
  }
};

Bridge::Bridge(const ApplicationContext& app, std::vector<std::unique_ptr<Service>> services)
    : impl_(std::make_unique<Impl>(Impl{app, std::move(services)})) {}

Bridge::~Bridge() = default;

Result<void> Bridge::setup(ServiceContext& ctx) {
  for (auto& s : impl_->services)
    if (auto r = s->setup(ctx); !r) return r;
  return {};
}

void Bridge::dispatch(Invocation call, Responder responder) {
  try {
    auto name = split_command(call.command);
    // The application declares no commands of its own, so a name outside the
    // "plugin:" form is not tested against the grants: nothing implements it.
    if (call.command.rfind("plugin:", 0) != 0) return responder.reject("Command " + call.command + " not found");
    // A "plugin:" name that names no group and command is simply absent from the grants.
    auto scopes = admit(impl_->app.grants, call, name ? name->group : std::string(), impl_->app.names.origin);
    if (!scopes) return responder.reject(scopes.error());
    if (!name) return responder.reject("Command " + call.command + " not allowed by ACL");
    Service* service = impl_->find(name->group);
    if (!service) return responder.reject("Command " + call.command + " not found");
    service->invoke(name->name, call, *scopes, responder);
  } catch (const std::exception& e) {
    responder.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    responder.reject("internal error");
  }
}

namespace {

std::string js_string(std::string_view s) { return Json(std::string(s)).dump(); }

// Defines window.nativeBridge. The fetch it uses is captured before any page
// script runs, so a page cannot reroute the bridge by replacing window.fetch.
// A raw body goes as the page's own typed array or buffer: this web view
// crashes on a Blob body to the ipc: scheme and refuses a stream body, and an
// ArrayBuffer is no faster than a view.
constexpr const char* kBridgeScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, "nativeBridge")) return;
  if (window.location.protocol + "//" + window.location.host !== __APP_ORIGIN__) return;
  var send = window.fetch.bind(window);
  var base = __IPC_BASE__;
  var isBytes = function (v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) ||
      Object.prototype.toString.call(v) === "[object ArrayBuffer]";
  };
  // The first byte value in the arguments and its place as a JSON pointer,
  // looked for only where JSON.stringify looks: own keys of plain values.
  var findBytes = function (args) {
    var seen = new Set();
    var walk = function (value, at, depth) {
      if (isBytes(value)) return { bytes: value, at: at };
      if (depth >= __DEPTH_LIMIT__ || seen.has(value) || typeof value.toJSON === "function") return null;
      seen.add(value);
      var keys = Array.isArray(value) ? null : Object.keys(value);
      var count = keys ? keys.length : value.length;
      for (var i = 0; i < count; i++) {
        var item = keys ? value[keys[i]] : value[i];
        if (item === null || typeof item !== "object") continue;
        var key = keys ? keys[i] : String(i);
        var found = walk(item, at + "/" + key.replace(/~/g, "~0").replace(/\//g, "~1"), depth + 1);
        if (found) return found;
      }
      return null;
    };
    return args !== null && typeof args === "object" ? walk(args, "", 0) : null;
  };
  var invoke = function (command, args, options) {
    var headers = {};
    var extra = options && options.headers;
    if (extra) for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) headers[k] = String(extra[k]);
    var body;
    var found = findBytes(args);
    if (found) {
      // Bytes travel as the raw body, the other arguments beside them in a
      // header: as JSON a byte is a number of up to four characters, slow to
      // write here and slow to read back on the other side.
      body = found.bytes;
      headers["Content-Type"] = "application/octet-stream";
      if (found.at !== "") {
        headers["__ARGS_HEADER__"] = encodeURIComponent(JSON.stringify(args, function (key, value) {
          return value === found.bytes ? null : value;
        }));
        headers["__BODY_AT_HEADER__"] = encodeURIComponent(found.at);
      }
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers["Content-Type"] = "application/json";
    }
    return send(base + encodeURIComponent(command), { method: "POST", body: body, headers: headers })
      .then(function (response) {
        var type = response.headers.get("Content-Type") || "";
        if (!response.ok) return response.text().then(function (text) { throw text; });
        if (type.indexOf("application/octet-stream") === 0) return response.arrayBuffer();
        return response.text().then(function (text) { return text === "" ? null : JSON.parse(text); });
      }, function (error) {
        throw String(error && error.message ? error.message : error);
      });
  };
  Object.defineProperty(window, "nativeBridge", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

}  // namespace

std::string Bridge::page_script(const std::string& ipc_base_url) const {
  std::string base = ipc_base_url;
  if (base.empty() || base.back() != '/') base += '/';
  std::string script = kBridgeScript;
  replace_all(script, "__APP_ORIGIN__", js_string(impl_->app.names.origin));
  replace_all(script, "__IPC_BASE__", js_string(base));
  replace_all(script, "__ARGS_HEADER__", std::string(kArgsHeader));
  replace_all(script, "__BODY_AT_HEADER__", std::string(kBodyAtHeader));
  replace_all(script, "__DEPTH_LIMIT__", std::to_string(kJsonDepthLimit));
  for (const auto& s : impl_->services)
    for (const auto& extra : s->init_scripts()) script += extra + "\n";
  return script;
}

void Bridge::exit() {
  for (auto& s : impl_->services) s->on_exit();
}

}  // namespace shell
