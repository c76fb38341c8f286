// The HTTP client service. A request is admitted against the URL scope when
// `fetch` creates it; `fetch_send` starts its transfer and answers once the
// final response's headers are in; the body then flows piece by piece through
// `fetch_read_body`. All requests share one cookie jar, name lookups, TLS
// sessions and open connections.
#include <curl/curl.h>

#include "common.hpp"
#include "core/path_scope.hpp"
#include "core/url_scope.hpp"
#include "http_body_files.hpp"
#include "http_cookie_jar.hpp"
#include "http_request.hpp"
#include "http_transfer.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/platform.hpp"

namespace shell {

namespace {

class HttpRequest : public Resource {
 public:
  explicit HttpRequest(RequestConfig c) : config(std::move(c)) {}
  void close() override {
    if (transfer) transfer->cancel();
  }
  RequestConfig config;
  std::shared_ptr<Transfer> transfer;  // set once sent
};

class HttpService : public Service {
 public:
  explicit HttpService(HttpLimits limits) : setup_{limits, {}, jar_, share_, {}} {}

  std::string_view name() const override { return "http"; }

  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    setup_.user_agent = ctx.app.names.user_agent;
    setup_.resources = &ctx.resources;
    if (!ctx.files) return fail("the file rule is missing");
    Platform* platform = &ctx.platform;
    setup_.proxies = [platform](const std::string& url) { return platform->proxies_for(url); };
    if (auto shared = share_.open(); !shared) return shared;
    return jar_.open(ctx.folders.cache, share_);
  }

  void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder r) override {
    if (command == "fetch") return fetch(call, scopes, r);
    auto rid = arg_rid(call.args);
    if (!rid) return r.reject(rid.error());
    if (command == "fetch_send") return send(*rid, r);
    if (command == "fetch_read_body") return read_body(*rid, r);
    if (command == "fetch_cancel" || command == "fetch_cancel_body") {
      auto res = ctx_->resources.get(*rid);
      bool right_kind = command == "fetch_cancel" ? !!std::dynamic_pointer_cast<HttpRequest>(res)
                                                  : !!std::dynamic_pointer_cast<HttpBody>(res);
      if (!right_kind) return r.reject("resource id " + std::to_string(*rid) + " is invalid");
      ctx_->resources.close(*rid);
      return r.resolve(Json(nullptr));
    }
    r.reject(not_found(call));
  }

  void on_exit() override { threads_.stop_all(); }

 private:
  void fetch(const Invocation& call, const Scopes& scopes, const Responder& r) {
    auto config = read_request_config(call.args);
    if (!config) return r.reject(config.error());
    // The scope decides before anything else happens; nothing is sent for a refused URL.
    auto handed = admit_request_url(config->url, scopes.command, scopes.global);
    if (!handed) return r.reject(handed.error());
    config->curl_url = std::move(*handed);
    // A proxy the page names receives the whole request, bearer header
    // included: it must be an address the page may send to directly.
    if (config->proxy)
      for (const auto* entry : {&config->proxy->all, &config->proxy->http, &config->proxy->https}) {
        if (!*entry) continue;
        auto proxy = parse_url((*entry)->url);
        if (!proxy || !url_scope_admits(scopes.command, scopes.global, *proxy))
          return r.reject("proxy not allowed on the configured scope: " + (*entry)->url);
      }
    config->origin = call.caller.origin;
    if (!names_files(*config))
      return r.resolve(Json(ctx_->resources.add(std::make_shared<HttpRequest>(std::move(*config)))));
    // A body that names files reads them: only a caller that may read them
    // itself, and only files the file-system side admits for it.
    auto files = ctx_->files->reads_for(call.caller);
    if (!files) return r.reject(files.error());
    config->file_scope = *files;
    auto request = std::make_shared<HttpRequest>(std::move(*config));
    spawn_guarded(*ctx_, r, [this, request](const Responder& r) {
      auto admitted = admit_body_files(request->config.pieces, request->config.file_scope);
      if (!admitted) return r.reject(admitted.error());
      r.resolve(Json(ctx_->resources.add(request)));
    });
  }

  void send(std::uint32_t rid, const Responder& r) {
    auto request = ctx_->resources.get_as<HttpRequest>(rid);
    if (!request || request->transfer) return r.reject("resource id " + std::to_string(rid) + " is invalid");
    auto t = std::make_shared<Transfer>();
    t->send_waiter = r;
    request->transfer = t;
    const bool started = threads_.start(t, [this, request, rid, t] {
      run_transfer(request->config, t, setup_);
      ctx_->resources.take(rid);  // the request is used up
    });
    if (!started) r.reject("Request cancelled");
  }

  void read_body(std::uint32_t rid, const Responder& r) {
    auto body = ctx_->resources.get_as<HttpBody>(rid);
    if (!body) return r.reject("resource id " + std::to_string(rid) + " is invalid");
    Transfer& t = *body->transfer;
    std::optional<Reply> answer;
    std::optional<std::string> failure;
    bool ended = false;
    {
      std::lock_guard lock(t.mutex);
      if (t.read_waiter) return r.reject("a read of this body is already waiting");
      if (!t.pieces.empty()) {
        answer = piece_answer(take_piece(t), 0);
      } else if (t.error) {
        failure = *t.error;
      } else if (t.done) {
        answer = Bytes{1};
        ended = true;
      } else {
        t.read_waiter = r;
      }
    }
    t.reader_moved.notify_all();
    if (failure || ended) ctx_->resources.take(rid);  // the body is over: its id is released
    if (failure) return r.reject(*failure);
    if (answer) r.resolve(std::move(*answer));
  }

  ServiceContext* ctx_ = nullptr;
  ClientShare share_;  // outlives the jar and every transfer
  CookieJar jar_;
  TransferSetup setup_;
  // Declared last, so the transfers end before what they use goes.
  TransferThreads threads_;
};

}  // namespace

std::unique_ptr<Service> make_http_service(HttpLimits limits) { return std::make_unique<HttpService>(limits); }

}  // namespace shell
