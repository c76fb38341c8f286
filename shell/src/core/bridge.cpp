#include "shell/bridge.hpp"

#include <exception>

#include "admission.hpp"
#include "call_args.hpp"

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
    auto ct = call.headers.find("content-type");
    // A backend may leave the JSON text in the body for parse_call_args.
    if (!call.body.empty() && ct != call.headers.end() && ct->second.rfind("application/json", 0) == 0) {
      auto args = parse_call_args(std::string_view(reinterpret_cast<const char*>(call.body.data()), call.body.size()));
      if (!args) return responder.reject(args.error());
      call.args = std::move(*args);
      Bytes().swap(call.body);
    }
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
constexpr const char* kBridgeScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, "nativeBridge")) return;
  if (window.location.protocol + "//" + window.location.host !== __APP_ORIGIN__) return;
  var send = window.fetch.bind(window);
  var base = __IPC_BASE__;
  var isBytes = function (v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) ||
      Object.prototype.toString.call(v) === "[object ArrayBuffer]";
  };
  // The body of plugin:http|fetch as bytes, when it is large and every value is a byte.
  var fetchBody = function (command, args) {
    if (command !== "plugin:http|fetch" || !args || typeof args !== "object") return null;
    var config = args.clientConfig;
    if (!config || typeof config !== "object") return null;
    var data = config.data;
    if (ArrayBuffer.isView(data) && !(data instanceof Uint8Array)) return null;
    var bytes = data;
    if (!(data instanceof Uint8Array)) {
      if (!Array.isArray(data) || data.length < 65536) return null;
      bytes = new Uint8Array(data.length);
      for (var i = 0; i < data.length; i++) {
        var v = data[i];
        if (typeof v !== "number" || (v & 255) !== v) return null;
        bytes[i] = v;
      }
    }
    var rest = {};
    for (var k in config) if (Object.prototype.hasOwnProperty.call(config, k) && k !== "data") rest[k] = config[k];
    return { bytes: bytes, config: rest };
  };
  var invoke = function (command, args, options) {
    var headers = {};
    var extra = options && options.headers;
    if (extra) for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) headers[k] = String(extra[k]);
    var body;
    var raw = fetchBody(command, args);
    if (raw) {
      // The request body travels as raw bytes and the rest of the request in
      // a header: a list of millions of numbers is slow to write as JSON here
      // and slow to read back on the other side.
      body = raw.bytes;
      headers["Content-Type"] = "application/octet-stream";
      headers["x-client-config"] = encodeURIComponent(JSON.stringify(raw.config));
    } else if (args !== undefined && args !== null && isBytes(args)) {
      body = args;
      headers["Content-Type"] = "application/octet-stream";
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
  for (const auto& s : impl_->services)
    for (const auto& extra : s->init_scripts()) script += extra + "\n";
  return script;
}

void Bridge::exit() {
  for (auto& s : impl_->services) s->on_exit();
}

}  // namespace shell
