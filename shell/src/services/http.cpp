// The HTTP client service. A request is admitted against the URL scope when
// `fetch` creates it; `fetch_send` runs it on a thread of its own with libcurl
// and answers once the final response's headers are in; the body then flows
// piece by piece through `fetch_read_body`. All requests share one cookie jar.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <thread>

#include "common.hpp"
#include "core/bounded_json.hpp"
#include "core/percent.hpp"
#include "core/url_scope.hpp"
#include "http_headers.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unread body held per response before the transfer waits for the reader.
constexpr std::size_t kBufferLimit = 4 << 20;
// A piece answered by one read.
constexpr std::size_t kPieceLimit = 1 << 20;
// A response nobody reads for this long is abandoned (the page went away).
constexpr auto kReaderTimeout = 5min;

struct CurlEasy {
  CURL* h = curl_easy_init();
  ~CurlEasy() {
    if (h) curl_easy_cleanup(h);
  }
};
struct CurlList {
  curl_slist* l = nullptr;
  ~CurlList() { curl_slist_free_all(l); }
};

// The one cookie jar every request shares.
class CookieJar {
 public:
  ~CookieJar() {
    if (share_) curl_share_cleanup(share_);
  }

  Result<void> open(const std::string& cache_dir) {
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return fail("failed to create cache folder " + cache_dir + ": " + ec.message());
    path_ = (fs::path(cache_dir) / ".cookies").string();
    if (FILE* f = std::fopen(path_.c_str(), "a")) {
      std::fclose(f);
    } else {
      return fail("failed to open cookie jar " + path_ + ": " + std::strerror(errno));
    }
    share_ = curl_share_init();
    if (!share_) return fail("failed to create the cookie jar");
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* self) {
      static_cast<CookieJar*>(self)->lock_for(d).lock();
    });
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* self) {
      static_cast<CookieJar*>(self)->lock_for(d).unlock();
    });
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    CurlEasy e;
    if (!e.h) return fail("failed to read cookie jar " + path_);
    curl_easy_setopt(e.h, CURLOPT_SHARE, share_);
    curl_easy_setopt(e.h, CURLOPT_COOKIEFILE, path_.c_str());
    curl_easy_setopt(e.h, CURLOPT_COOKIELIST, "RELOAD");
    return {};
  }

  void attach(CURL* h) {
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on; the jar is shared
  }

  void save() {
    std::lock_guard lock(save_mutex_);
    CurlEasy e;
    if (!e.h) return;
    curl_easy_setopt(e.h, CURLOPT_SHARE, share_);
    curl_easy_setopt(e.h, CURLOPT_COOKIEJAR, path_.c_str());
    curl_easy_setopt(e.h, CURLOPT_COOKIELIST, "FLUSH");
  }

 private:
  std::mutex& lock_for(curl_lock_data d) { return locks_[static_cast<std::size_t>(d) % locks_.size()]; }
  std::string path_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, 8> locks_;
  std::mutex save_mutex_;
};

struct RequestConfig {
  std::string method = "GET";
  ParsedUrl url;
  CurlUrl curl_url;  // what libcurl connects to: the URL the scope admitted
  HeaderList headers;
  Bytes body;
  bool has_body = false;
  std::optional<long> max_redirections;
  std::optional<long> connect_timeout_ms;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::string origin;
};

// One running request, shared by its request id, its body id and its thread.
struct Transfer {
  std::mutex mutex;
  std::condition_variable reader_moved;
  std::atomic<bool> cancelled{false};
  // Response head.
  bool head_sent = false;
  long status = 0;
  std::string status_text;
  HeaderList headers;
  bool sets_cookie = false;
  // Body.
  std::deque<Bytes> pieces;
  std::size_t buffered = 0;
  bool done = false;
  std::optional<std::string> error;
  std::optional<Responder> send_waiter;
  std::optional<Responder> read_waiter;
  std::uint32_t body_rid = 0;
  bool abandoned = false;  // nobody read it for too long: the page went away

  void cancel() {
    cancelled = true;
    std::optional<Responder> send, read;
    {
      std::lock_guard lock(mutex);
      send.swap(send_waiter);
      read.swap(read_waiter);
    }
    reader_moved.notify_all();
    if (send) send->reject("Request cancelled");
    if (read) read->reject("Request cancelled");
  }
};

Bytes piece_answer(Bytes data, std::uint8_t flag) {
  data.push_back(flag);
  return data;
}

// Takes up to kPieceLimit of queued body; caller holds the lock.
Bytes take_piece(Transfer& t) {
  Bytes out = std::move(t.pieces.front());
  t.pieces.pop_front();
  while (!t.pieces.empty() && out.size() + t.pieces.front().size() <= kPieceLimit) {
    out.insert(out.end(), t.pieces.front().begin(), t.pieces.front().end());
    t.pieces.pop_front();
  }
  t.buffered -= std::min(t.buffered, out.size());
  return out;
}

class HttpRequest : public Resource {
 public:
  explicit HttpRequest(RequestConfig c) : config(std::move(c)) {}
  void close() override {
    if (transfer) transfer->cancel();
  }
  RequestConfig config;
  std::shared_ptr<Transfer> transfer;  // set once sent
};

class HttpBody : public Resource {
 public:
  explicit HttpBody(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
  void close() override { transfer->cancel(); }
  std::shared_ptr<Transfer> transfer;
};

bool no_body_status(long s) { return s == 101 || s == 103 || s == 204 || s == 205 || s == 304; }

std::string reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool header_text_ok(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

Result<RequestConfig> read_config(const Json& args) {
  const Json* cfg = arg_optional(args, "clientConfig");
  if (!cfg || !cfg->is_object()) return fail("invalid args: `clientConfig` must be an object");
  RequestConfig out;
  if (auto m = cfg->find("method"); m != cfg->end() && !m->is_null()) {
    if (!m->is_string() || m->get<std::string>().empty()) return fail("invalid args: `method` must be a string");
    out.method = m->get<std::string>();
    for (char c : out.method)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
        return fail("invalid method " + out.method);
    for (auto& c : out.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto url = arg_string(*cfg, "url");
  if (!url) return fail(url.error());
  auto parsed = parse_url(*url);
  if (!parsed) return fail("invalid URL: " + *url);
  out.url = std::move(*parsed);
  if (auto h = cfg->find("headers"); h != cfg->end() && !h->is_null()) {
    if (!h->is_array()) return fail("invalid args: `headers` must be a list of pairs");
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("invalid args: `headers` must be a list of pairs");
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      // libcurl gives ";" and ":" in a name meanings of their own: only tokens pass.
      if (!is_header_name(name)) return fail("invalid header name: " + name);
      if (!header_text_ok(value)) return fail("invalid header value for " + name);
      out.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (auto d = cfg->find("data"); d != cfg->end() && !d->is_null()) {
    out.has_body = true;
    if (d->is_binary()) {
      out.body = d->get_binary();
    } else if (d->is_array()) {
      out.body.reserve(d->size());
      for (const auto& b : *d) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return fail("invalid args: `data` must be a list of byte values");
        out.body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
    } else {
      return fail("invalid args: `data` must be a list of byte values");
    }
  }
  auto number = [&](const char* key) -> Result<std::optional<long>> {
    auto it = cfg->find(key);
    if (it == cfg->end() || it->is_null()) return std::optional<long>{};
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
      return fail(std::string("invalid args: `") + key + "` must be a number");
    return std::optional<long>(static_cast<long>(std::min<std::int64_t>(it->get<std::int64_t>(), 1 << 30)));
  };
  auto redirects = number("maxRedirections");
  if (!redirects) return fail(redirects.error());
  out.max_redirections = *redirects;
  auto timeout = number("connectTimeout");
  if (!timeout) return fail(timeout.error());
  out.connect_timeout_ms = *timeout;
  if (auto danger = cfg->find("danger"); danger != cfg->end() && danger->is_object()) {
    out.accept_invalid_certs = danger->value("acceptInvalidCerts", false);
    out.accept_invalid_hostnames = danger->value("acceptInvalidHostnames", false);
  }
  return out;
}

// "data:[<type>][;base64],<data>"
Result<std::pair<std::string, Bytes>> decode_data_url(const std::string& rest) {
  std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return fail("invalid data URL");
  std::string meta = rest.substr(0, comma), payload = rest.substr(comma + 1);
  bool base64 = meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0;
  if (base64) meta.resize(meta.size() - 7);
  std::string type = meta.empty() ? "text/plain;charset=US-ASCII" : meta;
  const std::string decoded = percent_decode_lenient(payload);
  Bytes out;
  if (!base64) return std::make_pair(type, Bytes(decoded.begin(), decoded.end()));
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned acc = 0;
  int bits = 0;
  for (char c : decoded) {
    if (c == '=' || std::isspace(static_cast<unsigned char>(c))) continue;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return fail("invalid data URL");
    acc = (acc << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return std::make_pair(type, out);
}

class HttpService : public Service {
 public:
  explicit HttpService(HttpLimits limits) : limits_(limits) {}
  ~HttpService() override { stop_all(); }

  std::string_view name() const override { return "http"; }

  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    user_agent_ = ctx.app.names.user_agent;
    return jar_.open(ctx.folders.cache);
  }

  void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder r) override {
    if (command == "fetch") return fetch(call, scopes, r);
    auto rid = arg_rid(call.args);
    if (!rid) return r.reject(rid.error());
    if (command == "fetch_send") return send(*rid, r);
    if (command == "fetch_read_body") return read_body(*rid, r);
    if (command == "fetch_cancel" || command == "fetch_cancel_body") {
      auto res = resources().get(*rid);
      bool right_kind = command == "fetch_cancel" ? !!std::dynamic_pointer_cast<HttpRequest>(res)
                                                  : !!std::dynamic_pointer_cast<HttpBody>(res);
      if (!right_kind) return r.reject("resource id " + std::to_string(*rid) + " is invalid");
      resources().close(*rid);
      return r.resolve(Json(nullptr));
    }
    r.reject(not_found(call));
  }

  void on_exit() override { stop_all(); }

 private:
  void fetch(const Invocation& call, const Scopes& scopes, const Responder& r) {
    // A large body may come raw, with the rest of the request in a header.
    Json raw_args;
    const Json* args = &call.args;
    if (auto h = call.headers.find("x-client-config"); h != call.headers.end()) {
      auto text = percent_decode_strict(h->second);
      auto config = text ? parse_bounded_json(*text) : fail("invalid percent encoding");
      if (!config) return r.reject("invalid args: " + config.error());
      if (!config->is_object()) return r.reject("invalid args: `clientConfig` must be an object");
      (*config)["data"] = Json::binary(call.body);
      raw_args = {{"clientConfig", std::move(*config)}};
      args = &raw_args;
    }
    auto config = read_config(*args);
    if (!config) return r.reject(config.error());
    // The scope decides before anything else happens; nothing is sent for a refused URL.
    auto handed = admit_request_url(config->url, scopes.command, scopes.global);
    if (!handed) return r.reject(handed.error());
    config->curl_url = std::move(*handed);
    const std::string& scheme = config->url.scheme;
    if (scheme != "http" && scheme != "https" && scheme != "data")
      return r.reject("scheme " + scheme + " not supported");
    config->origin = call.caller.origin;
    r.resolve(Json(resources().add(std::make_shared<HttpRequest>(std::move(*config)))));
  }

  void send(std::uint32_t rid, const Responder& r) {
    auto request = resources().get_as<HttpRequest>(rid);
    if (!request || request->transfer) return r.reject("resource id " + std::to_string(rid) + " is invalid");
    auto t = std::make_shared<Transfer>();
    t->send_waiter = r;
    request->transfer = t;
    if (request->config.url.scheme == "data") {
      resources().take(rid);
      return answer_data_url(request->config, t);
    }
    std::lock_guard lock(threads_mutex_);
    reap_finished();
    if (stopping_) return r.reject("Request cancelled");
    auto finished = std::make_shared<std::atomic<bool>>(false);
    running_.push_back(Running{t, finished, std::thread([this, request, rid, t, finished] {
                                 perform(request->config, t);
                                 resources().take(rid);  // the request is used up
                                 *finished = true;
                               })});
  }

  void read_body(std::uint32_t rid, const Responder& r) {
    auto body = resources().get_as<HttpBody>(rid);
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
    if (failure || ended) resources().take(rid);  // the body is over: its id is released
    if (failure) return r.reject(*failure);
    if (answer) r.resolve(std::move(*answer));
  }

  void answer_data_url(const RequestConfig& config, const std::shared_ptr<Transfer>& t) {
    auto decoded = decode_data_url(config.url.rest);
    Responder r = *t->send_waiter;
    if (!decoded) return r.reject(decoded.error());
    t->pieces.push_back(std::move(decoded->second));
    t->done = true;
    std::uint32_t body = resources().add(std::make_shared<HttpBody>(t));
    r.resolve(Json{{"status", 200},
                   {"statusText", "OK"},
                   {"url", config.url.serialize()},
                   {"headers", Json::array({Json::array({"content-type", decoded->first})})},
                   {"rid", body}});
  }

  // Answers fetch_send once the final response's head is known.
  void send_head(CURL* h, const std::shared_ptr<Transfer>& t, const RequestConfig&) {
    Json head;
    std::optional<Responder> waiter;
    {
      std::lock_guard lock(t->mutex);
      if (t->head_sent) return;
      t->head_sent = true;
      waiter.swap(t->send_waiter);
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      t->status = status;
      char* effective = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
      Json headers = Json::array();
      for (const auto& [n, v] : t->headers) headers.push_back(Json::array({n, v}));
      std::string text = t->status_text.empty() ? reason_phrase(status) : t->status_text;
      head = {{"status", status}, {"statusText", text}, {"url", effective ? effective : ""}, {"headers", headers}};
    }
    if (!waiter) return;  // cancelled meanwhile
    std::uint32_t rid = 0;
    if (!no_body_status(t->status)) {
      rid = resources().add(std::make_shared<HttpBody>(t));
      std::lock_guard lock(t->mutex);
      t->body_rid = rid;
    }
    head["rid"] = rid;
    waiter->resolve(std::move(head));
  }

  using Clock = std::chrono::steady_clock;

  struct Callbacks {
    HttpService* self;
    CURL* h;
    std::shared_ptr<Transfer> t;
    const RequestConfig* config;
    // Stall watch: the last moment a byte went either way. Until the first
    // connection stands the connect time-out governs, so the wait allowed
    // then is the longer of the two.
    std::chrono::milliseconds stall;
    std::chrono::milliseconds connect_wait;
    Clock::time_point moved = Clock::now();
    curl_off_t sent = 0;
    bool connected = false;
    bool stalled = false;
  };

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* cb = static_cast<Callbacks*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Transfer& t = *cb->t;
    cb->moved = Clock::now();
    std::lock_guard lock(t.mutex);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a redirect or an interim answer) starts afresh.
      t.headers.clear();
      t.status_text.clear();
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
      if (sp2 != std::string::npos) t.status_text = line.substr(sp2 + 1);
      return size * n;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return size * n;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b);
    if (name == "set-cookie") t.sets_cookie = true;
    t.headers.emplace_back(std::move(name), std::move(value));
    return size * n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* cb = static_cast<Callbacks*>(user);
    const std::size_t len = size * n;
    cb->self->send_head(cb->h, cb->t, *cb->config);
    Transfer& t = *cb->t;
    std::optional<Responder> reader;
    Bytes piece(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + len);
    {
      std::unique_lock lock(t.mutex);
      // Hold back while the reader lags; a reader that never comes ends it.
      if (!t.reader_moved.wait_for(lock, kReaderTimeout,
                                   [&] { return t.cancelled.load() || t.buffered < kBufferLimit; })) {
        t.abandoned = true;
        return 0;
      }
      if (t.cancelled) return 0;
      if (t.read_waiter && t.pieces.empty()) {
        reader.swap(t.read_waiter);
      } else {
        t.buffered += len;
        t.pieces.push_back(std::move(piece));
      }
    }
    if (reader) reader->resolve(piece_answer(std::move(piece), 0));
    // Time spent waiting for the page to read is not the peer's silence.
    cb->moved = Clock::now();
    return len;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* cb = static_cast<Callbacks*>(user);
    if (cb->t->cancelled) return 1;
    const auto now = Clock::now();
    if (sent != cb->sent) {
      cb->sent = sent;
      cb->moved = now;
    }
    if (!cb->connected) {
      curl_off_t connect_us = 0;
      curl_easy_getinfo(cb->h, CURLINFO_CONNECT_TIME_T, &connect_us);
      if (connect_us > 0) {
        cb->connected = true;
        cb->moved = now;  // the request leaves as the connection stands
      }
    }
    if (now - cb->moved >= (cb->connected ? cb->stall : cb->connect_wait)) {
      cb->stalled = true;
      return 1;
    }
    return 0;
  }

  void perform(const RequestConfig& config, const std::shared_ptr<Transfer>& t) {
    CurlEasy easy;
    if (!easy.h) {
      if (auto w = std::exchange(t->send_waiter, std::nullopt)) w->reject("failed to create an HTTP client");
      return;
    }
    CURL* h = easy.h;
    const std::chrono::milliseconds connect_limit =
        config.connect_timeout_ms ? std::chrono::milliseconds(*config.connect_timeout_ms) : limits_.connect;
    Callbacks cb{this, h, t, &config, limits_.stall, std::max(limits_.stall, connect_limit)};
    curl_easy_setopt(h, CURLOPT_CURLU, config.curl_url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    jar_.attach(h);

    bool has_range = false, has_content_type = false;
    CurlList headers;
    for (const auto& [n, v] : outgoing_headers(config.headers, config.origin, user_agent_)) {
      has_range = has_range || n == "range";
      has_content_type = has_content_type || n == "content-type";
      std::string line = v.empty() ? n + ";" : n + ": " + v;
      headers.l = curl_slist_append(headers.l, line.c_str());
    }
    headers.l = curl_slist_append(headers.l, "Expect:");  // no 100-continue round trip
    // A body goes with the page's content type or none: not the client's form default.
    if (!has_content_type) headers.l = curl_slist_append(headers.l, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.l);
    if (!has_range) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    if (config.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (config.method != "GET" || config.has_body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, config.method.c_str());
      if (config.has_body || config.method == "POST" || config.method == "PUT" || config.method == "PATCH") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(config.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, config.body.empty() ? "" : reinterpret_cast<const char*>(config.body.data()));
      }
    }
    if (!config.max_redirections) {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    } else if (*config.max_redirections > 0) {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, *config.max_redirections);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    if (config.accept_invalid_certs) curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    if (config.accept_invalid_hostnames) curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpService::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &cb);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpService::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &cb);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpService::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cb);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode rc = curl_easy_perform(h);
    // The jar is on disk before the page can see the end of this answer.
    bool cookies;
    {
      std::lock_guard lock(t->mutex);
      cookies = t->sets_cookie;
    }
    if (cookies) jar_.save();
    bool head_sent;
    {
      std::lock_guard lock(t->mutex);
      head_sent = t->head_sent;
    }
    if (rc == CURLE_OK && !head_sent) send_head(h, t, config);

    std::optional<Responder> send, read;
    std::optional<Reply> read_answer;
    std::string failure;
    {
      std::lock_guard lock(t->mutex);
      if (rc != CURLE_OK) {
        failure = t->cancelled ? std::string("Request cancelled")
                  : cb.stalled ? "Operation timed out: nothing sent or received for " +
                                     std::to_string(limits_.stall.count()) + " milliseconds"
                               : std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
        t->error = failure;
      }
      t->done = true;
      send.swap(t->send_waiter);
      if (t->read_waiter && t->pieces.empty()) {
        read.swap(t->read_waiter);
        if (rc == CURLE_OK) read_answer = Bytes{1};
      }
    }
    bool abandoned;
    {
      std::lock_guard lock(t->mutex);
      abandoned = t->abandoned;
    }
    if (abandoned) resources().take(t->body_rid);
    if (send) send->reject(failure.empty() ? "Request cancelled" : failure);
    if (read) {
      if (read_answer) {
        resources().take(t->body_rid);
        read->resolve(std::move(*read_answer));
      } else {
        read->reject(failure);
      }
    }
  }

  struct Running {
    std::weak_ptr<Transfer> transfer;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };

  // Caller holds threads_mutex_.
  void reap_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (*it->finished) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void stop_all() {
    std::list<Running> all;
    {
      std::lock_guard lock(threads_mutex_);
      stopping_ = true;
      all.swap(running_);
    }
    for (auto& r : all)
      if (auto t = r.transfer.lock()) t->cancel();
    for (auto& r : all)
      if (r.thread.joinable()) r.thread.join();
  }

  const HttpLimits limits_;
  ServiceContext* ctx_ = nullptr;
  std::string user_agent_;
  CookieJar jar_;
  std::mutex threads_mutex_;
  std::list<Running> running_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<Service> make_http_service() { return make_http_service(HttpLimits{}); }
std::unique_ptr<Service> make_http_service(HttpLimits limits) { return std::make_unique<HttpService>(limits); }

}  // namespace shell
