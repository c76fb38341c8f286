/*
 * Runs one HTTP request through libcurl on a thread of its own and hands the response to the page
 * through the waiters kept in a shared Transfer. run_transfer borrows a handle from the
 * ClientShare, sets it up from the RequestConfig and installs three callbacks that share one
 * Callbacks record. The header callback gathers the head, the body callback answers fetch_send
 * through send_head on the first body bytes and then queues or delivers pieces, and the progress
 * callback ends the transfer on cancellation or stall. Once perform returns, the cookie jar is
 * saved, the handle goes back and any waiting send or read is settled under the transfer's mutex.
 */
#include "http_transfer.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "curl_handles.hpp"
#include "http_body_files.hpp"
#include "http_headers.hpp"

namespace shell {

// The flag is set before the lock is taken, so on_body's wait predicate and on_progress see it at
// once. The waiters are swapped out under the lock but rejected after it is released, so no
// Responder runs with the mutex held; notify_all wakes an on_body that is blocked on a full
// buffer.
void Transfer::cancel() {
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

// For example, three bytes with flag 0 become four bytes ending in 0.
Bytes piece_answer(Bytes data, std::uint8_t flag) {
  data.push_back(flag);
  return data;
}

// Requires at least one queued piece. The first piece is taken whole, even when it is larger than
// kPieceLimit, and later ones are merged while the total stays within the limit. With 600 KiB, 300
// KiB and 200 KiB queued, 900 KiB is returned, because adding 200 KiB would make 1100 KiB, which
// is over 1024 KiB, and 200 KiB stays queued.
Bytes take_piece(Transfer& t) {
  Bytes out = std::move(t.pieces.front());
  t.pieces.pop_front();
  while (!t.pieces.empty() && out.size() + t.pieces.front().size() <= kPieceLimit) {
    out.insert(out.end(), t.pieces.front().begin(), t.pieces.front().end());
    t.pieces.pop_front();
  }
  // Clamped with min, so buffered never wraps below zero.
  t.buffered -= std::min(t.buffered, out.size());
  return out;
}

namespace {

// For these statuses send_head registers no body resource and answers rid 0.
bool no_body_status(long s) { return s == 101 || s == 103 || s == 204 || s == 205 || s == 304; }

// Used only when the status line carried no text, as in "HTTP/2 200"; an unlisted code gives an
// empty statusText.
std::string reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Answers fetch_send once the final response's head is known.
void send_head(CURL* h, const std::shared_ptr<Transfer>& t, ResourceTable& resources) {
  Json head;
  std::optional<Responder> waiter;
  {
    std::lock_guard lock(t->mutex);
    // send_head is called on every body chunk and again after perform; head_sent makes only the
    // first call do anything.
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
  // cancel() already took the waiter and rejected it, so no body resource is made.
  if (!waiter) return;  // cancelled meanwhile
  std::uint32_t rid = 0;
  // The resource is added outside the transfer's lock, and its id is then stored under the lock so
  // that run_transfer can remove it later.
  if (!no_body_status(t->status)) {
    rid = resources.add(std::make_shared<HttpBody>(t));
    std::lock_guard lock(t->mutex);
    t->body_rid = rid;
  }
  head["rid"] = rid;
  waiter->resolve(std::move(head));
}

using Clock = std::chrono::steady_clock;

// Lives on run_transfer's stack; its address is the user data for all three callbacks, which all
// run on the transfer's thread.
struct Callbacks {
  CURL* h;
  std::shared_ptr<Transfer> t;
  ResourceTable& resources;
  // Stall watch: the last moment a byte went either way. Until the first
  // connection stands the connect time-out governs, so the wait allowed
  // then is the longer of the two.
  std::chrono::milliseconds stall;
  std::chrono::milliseconds connect_wait;
  Clock::time_point moved = Clock::now();
  // The upload count seen last; a change counts as movement.
  curl_off_t sent = 0;
  bool connected = false;
  bool stalled = false;
};

// libcurl calls this once per header line, including each status line and the blank line that ends
// a head. Returning anything other than size * n would make libcurl abort, so every path returns
// it. For "HTTP/1.1 404 Not Found" the spaces are found at 8 and 12, and status_text becomes "Not
// Found".
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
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
  // Skips the blank line that ends a head, and lines with no name.
  if (colon == std::string::npos || colon == 0) return size * n;
  std::string name = line.substr(0, colon), value = line.substr(colon + 1);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t b = value.find_first_not_of(" \t");
  value = b == std::string::npos ? "" : value.substr(b);
  // Makes run_transfer save the jar once the transfer has ended.
  if (name == "set-cookie") t.sets_cookie = true;
  t.headers.emplace_back(std::move(name), std::move(value));
  return size * n;
}

// The head goes out before the first body bytes. The wait blocks while 4 MiB or more is unread,
// for up to kReaderTimeout; returning 0 makes libcurl abort with a write error. A waiting reader
// gets the piece directly only when nothing is queued, so pieces keep their order.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* cb = static_cast<Callbacks*>(user);
  const std::size_t len = size * n;
  send_head(cb->h, cb->t, cb->resources);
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
  // Flag 0: more may follow; run_transfer sends the end.
  if (reader) reader->resolve(piece_answer(std::move(piece), 0));
  // Time spent waiting for the page to read is not the peer's silence.
  cb->moved = Clock::now();
  return len;
}

// A nonzero return aborts the transfer. Before CONNECT_TIME_T turns positive the longer
// connect_wait applies: with a stall of 30000 ms and a connect limit of 60000 ms, up to 60000 ms
// may pass without movement.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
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

// Requests with the same key may go out on the same connection (libcurl still
// checks that host, port, proxy and TLS settings match).
std::string connection_key(const RequestConfig& config) {
  // Requests that turn off certificate or host name checks get a key of their own, so their idle
  // handles are kept apart from checked ones.
  std::string key = config.url.scheme + "://" + config.url.host + ":" + config.url.port;
  if (config.accept_invalid_certs || config.accept_invalid_hostnames) key += " unchecked";
  return key;
}

}  // namespace

void run_transfer(const RequestConfig& config, const std::shared_ptr<Transfer>& t, const TransferSetup& setup) {
  // Declared first, so the handle goes back only once nothing of this request uses it.
  HandleLease easy(setup.share, connection_key(config));
  // Without a handle, only fetch_send learns of the failure.
  if (!easy) {
    if (auto w = std::exchange(t->send_waiter, std::nullopt)) w->reject("failed to create an HTTP client");
    return;
  }
  CURL* h = easy.get();
  // A connect time-out given in the request overrides the service limit.
  const std::chrono::milliseconds connect_limit =
      config.connect_timeout_ms ? std::chrono::milliseconds(*config.connect_timeout_ms) : setup.limits.connect;
  Callbacks cb{h, t, *setup.resources, setup.limits.stall, std::max(setup.limits.stall, connect_limit)};
  curl_easy_setopt(h, CURLOPT_CURLU, config.curl_url.get());
  // Both the first request and every redirect are limited to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  apply_proxy(h, config.url.serialize(), config.proxy, setup.proxies);

  PieceReader pieces(config.pieces, config.file_scope);
  bool has_range = false, has_content_type = false;
  CurlList headers;
  for (const auto& [n, v] : outgoing_headers(config.headers, config.origin, setup.user_agent)) {
    has_range = has_range || n == "range";
    has_content_type = has_content_type || n == "content-type";
    // libcurl sends "name;" as a header with an empty value; "name:" would remove the header.
    std::string line = v.empty() ? n + ";" : n + ": " + v;
    append(headers, line.c_str());
  }
  append(headers, "Expect:");  // no 100-continue round trip
  // A body goes with the page's content type or none: not the client's form default.
  if (!has_content_type) append(headers, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The empty string asks for every encoding libcurl can decode. It is not set when a range is
  // requested, since the range's offsets refer to the bytes as sent.
  if (!has_range) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  if (config.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (config.method != "GET" || config.has_body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, config.method.c_str());
    if (!config.pieces.empty()) {
      // Read block by block as it goes out: files are never held whole.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size(config)));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &PieceReader::on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &pieces);
      // Lets libcurl rewind the body when it has to send it again, for example after a redirect.
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &PieceReader::on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &pieces);
      curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    } else if (config.has_body || config.method == "POST" || config.method == "PUT" || config.method == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(config.body.size()));
      // libcurl keeps this pointer and does not copy the data, so config.body has to outlive
      // perform; "" sends an empty body instead of a read.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                       config.body.empty() ? "" : reinterpret_cast<const char*>(config.body.data()));
    }
  }
  // Unset follows up to 10 redirects; 0 leaves following off, which is the state the reset handle
  // is in.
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

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &cb);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &cb);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cb);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  // Blocks until the transfer ends; all callbacks run inside this call.
  CURLcode rc = curl_easy_perform(h);
  // The jar is on disk before the page can see the end of this answer.
  bool cookies;
  {
    std::lock_guard lock(t->mutex);
    cookies = t->sets_cookie;
  }
  if (cookies) setup.jar.save();
  // Covers responses that end without body bytes, whose head the body callback never sent.
  if (rc == CURLE_OK) send_head(h, t, *setup.resources);  // a no-op once the body's first bytes sent it
  // Goes back before the waiters are settled, so the page's next request can find the handle idle.
  easy.give_back();                                       // `h` is not used from here on

  std::optional<Responder> send, read;
  std::optional<Reply> read_answer;
  std::string failure;
  bool abandoned;
  {
    std::lock_guard lock(t->mutex);
    if (rc != CURLE_OK) {
      // A cause is chosen in this order: cancellation, a failure while reading the upload, a
      // stall, and then libcurl's own message.
      failure = t->cancelled                ? std::string("Request cancelled")
                : !pieces.failure().empty() ? pieces.failure()
                : cb.stalled                ? "Operation timed out: nothing sent or received for " +
                                   std::to_string(setup.limits.stall.count()) + " milliseconds"
                             : std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
      t->error = failure;
    }
    t->done = true;
    send.swap(t->send_waiter);
    // A read is settled here only when no data is queued; otherwise the reader still has pieces to
    // take. Bytes{1} is an empty piece whose end flag is 1.
    if (t->read_waiter && t->pieces.empty()) {
      read.swap(t->read_waiter);
      if (rc == CURLE_OK) read_answer = Bytes{1};
    }
    abandoned = t->abandoned;
  }
  // The page stopped reading, so its body resource is dropped from the table.
  if (abandoned) setup.resources->take(t->body_rid);
  if (send) send->reject(failure.empty() ? "Request cancelled" : failure);
  if (read) {
    if (read_answer) {
      setup.resources->take(t->body_rid);
      read->resolve(std::move(*read_answer));
    } else {
      read->reject(failure);
    }
  }
}

// Finished threads are reaped first, so the list only holds live ones. The Running entry holds the
// transfer weakly, so this list never keeps a Transfer alive.
bool TransferThreads::start(const std::shared_ptr<Transfer>& t, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  reap_finished();
  if (stopping_) return false;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  running_.push_back(Running{t, finished, std::thread([work = std::move(work), finished] {
                               work();
                               *finished = true;
                             })});
  return true;
}

// finished is set as the thread's last step, so these joins return at once.
void TransferThreads::reap_finished() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (*it->finished) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

// The list is swapped out under the lock, so the joins run without mutex_ held and start() returns
// false from here on. Every transfer is cancelled before any is joined, so they wind down
// together.
void TransferThreads::stop_all() {
  std::list<Running> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    all.swap(running_);
  }
  for (auto& r : all)
    if (auto t = r.transfer.lock()) t->cancel();
  for (auto& r : all)
    if (r.thread.joinable()) r.thread.join();
}

}  // namespace shell
