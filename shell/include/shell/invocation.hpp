#pragma once
// One bridge call as the core sees it, and the ways to answer it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Who is calling: the window and web view labels and the page that sent the call.
struct Caller {
  std::string window;   // label of the calling window, e.g. "main"
  std::string webview;  // label of the calling web view
  std::string origin;   // origin of the calling frame as the web view reports it
  bool local = false;   // true when the frame shows a page served from the built-in web files
};

struct Invocation {
  std::string command;                         // "plugin:<group>|<name>"
  Json args = Json::object();                  // JSON arguments (empty object when none)
  Bytes body;                                  // raw body for commands that take one
  std::map<std::string, std::string> headers;  // lower-case names; raw-body commands carry their options here
  Caller caller;
};

// A successful answer: a JSON value, or raw bytes for commands that answer binary data.
using Reply = std::variant<Json, Bytes>;

// Settles the page's promise. Either a reply, or a failure whose bare text the promise rejects with.
// May be called from any thread, exactly once.
class Responder {
 public:
  using Fn = std::function<void(bool ok, Reply reply, std::string failure)>;
  explicit Responder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

  void resolve(Reply reply) const { settle(true, std::move(reply), {}); }
  void reject(std::string failure) const { settle(false, Json(nullptr), std::move(failure)); }

 private:
  struct State {
    explicit State(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::atomic<bool> done{false};
  };
  void settle(bool ok, Reply reply, std::string failure) const {
    if (state_->done.exchange(true)) return;
    state_->fn(ok, std::move(reply), std::move(failure));
  }
  std::shared_ptr<State> state_;
};

}  // namespace shell
