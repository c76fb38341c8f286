#include "shell/bridge.hpp"

#include <exception>

#include "admission.hpp"
#include "core/bounded_json.hpp"
#include "core/call_args.hpp"
#include "core/ipc_request.hpp"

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

// The page's two bridge scripts meet through two events of the window, which
// both script worlds share: the page's world sends a call as a cancelable
// event, which the sending script takes by cancelling it, and the answer
// comes back as an event of its own. Each world reads the other's event data
// as a structured copy.
constexpr std::string_view kCallEvent = "shell-bridge-call";
constexpr std::string_view kAnswerEvent = "shell-bridge-answer";

// Defines window.nativeBridge in the page's world. What it uses is captured
// before any page script runs, so a page cannot reroute the bridge by
// replacing a global. Bytes go as the page's own typed array or buffer, which
// the sending script passes on as they are.
constexpr const char* kBridgeScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, "nativeBridge")) return;
  if (window.location.protocol + "//" + window.location.host !== __APP_ORIGIN__) return;
  var target = window;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var CallEvent = CustomEvent;
  var parse = JSON.parse;
  var waiting = new Map();
  var last = 0;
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
  apply(listen, target, [__ANSWER_EVENT__, function (event) {
    var answer = event.detail;
    var settle = answer && waiting.get(answer.id);
    if (!settle) return;
    waiting.delete(answer.id);
    if (!answer.ok) return settle.reject(answer.value);
    if (answer.bytes) return settle.resolve(answer.value);
    try {
      settle.resolve(answer.value === "" ? null : parse(answer.value));
    } catch (error) {
      settle.reject(String(error && error.message ? error.message : error));
    }
  }]);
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
    return new Promise(function (resolve, reject) {
      var id = ++last;
      waiting.set(id, { resolve: resolve, reject: reject });
      var call = new CallEvent(__CALL_EVENT__, {
        cancelable: true,
        detail: { id: id, command: String(command), body: body, headers: headers }
      });
      if (apply(dispatch, target, [call])) {
        waiting.delete(id);
        reject("the bridge is not available");
      }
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

// Sends the page's calls to the bridge scheme with the page key. It runs in a
// script world of its own, so no page script can read the key or change what
// this script calls; and it sends nothing but text or bytes as a body, which
// is what lets the backend read the body of every request with the key (see
// the backend's scheme handler).
constexpr const char* kSenderScript = R"JS((function () {
  var key = __PAGE_KEY__;
  var base = __IPC_BASE__;
  var send = window.fetch.bind(window);
  var dispatch = window.dispatchEvent.bind(window);
  var listen = window.addEventListener.bind(window);
  var AnswerEvent = CustomEvent;
  var own = Object.prototype.hasOwnProperty;
  var answer = function (id, ok, bytes, value) {
    dispatch(new AnswerEvent(__ANSWER_EVENT__, { detail: { id: id, ok: ok, bytes: bytes, value: value } }));
  };
  listen(__CALL_EVENT__, function (event) {
    var call = event.detail;
    if (call === null || typeof call !== "object" || typeof call.id !== "number") return;
    event.preventDefault();
    var id = call.id;
    var body = call.body;
    if (typeof body !== "string" && !(body instanceof ArrayBuffer || ArrayBuffer.isView(body)))
      return answer(id, false, false, "a bridge call's body must be text or bytes");
    var headers = {};
    var given = call.headers;
    if (given !== null && typeof given === "object")
      for (var name in given)
        if (own.call(given, name) && typeof given[name] === "string" && name.toLowerCase() !== __KEY_HEADER__)
          headers[name] = given[name];
    headers[__KEY_HEADER__] = key;
    send(base + encodeURIComponent(String(call.command)), { method: "POST", body: body, headers: headers })
      .then(function (response) {
        var type = response.headers.get("Content-Type") || "";
        if (!response.ok) return response.text().then(function (text) { answer(id, false, false, text); });
        if (type.indexOf("application/octet-stream") === 0)
          return response.arrayBuffer().then(function (bytes) { answer(id, true, true, bytes); });
        return response.text().then(function (text) { answer(id, true, false, text); });
      })
      .catch(function (error) {
        answer(id, false, false, String(error && error.message ? error.message : error));
      });
  });
})();
)JS";

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

}  // namespace

std::string Bridge::page_script() const {
  std::string script = kBridgeScript;
  replace_all(script, "__APP_ORIGIN__", js_string(impl_->app.names.origin));
  replace_all(script, "__CALL_EVENT__", js_string(kCallEvent));
  replace_all(script, "__ANSWER_EVENT__", js_string(kAnswerEvent));
  replace_all(script, "__ARGS_HEADER__", std::string(kArgsHeader));
  replace_all(script, "__BODY_AT_HEADER__", std::string(kBodyAtHeader));
  replace_all(script, "__DEPTH_LIMIT__", std::to_string(kJsonDepthLimit));
  for (const auto& s : impl_->services)
    for (const auto& extra : s->init_scripts()) script += extra + "\n";
  return script;
}

std::string Bridge::sender_script(const std::string& ipc_base_url, std::string_view page_key) {
  std::string base = ipc_base_url;
  if (base.empty() || base.back() != '/') base += '/';
  std::string script = kSenderScript;
  replace_all(script, "__CALL_EVENT__", js_string(kCallEvent));
  replace_all(script, "__ANSWER_EVENT__", js_string(kAnswerEvent));
  replace_all(script, "__KEY_HEADER__", js_string(kPageKeyHeader));
  replace_all(script, "__IPC_BASE__", js_string(base));
  replace_all(script, "__PAGE_KEY__", js_string(page_key));
  return script;
}

void Bridge::exit() {
  for (auto& s : impl_->services) s->on_exit();
}

}  // namespace shell
