#pragma once
// The transfer engine of the HTTP service: one request run by libcurl on a
// thread of its own, answering `fetch_send` once the final response's head
// is in and queuing the body for `fetch_read_body`, which the page reads
// piece by piece while the transfer runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common.hpp"
#include "http_cookie_jar.hpp"
#include "http_proxy.hpp"
#include "http_request.hpp"
#include "http_share.hpp"
#include "shell/bridge.hpp"

namespace shell {

// Unread body held per response before the transfer waits for the reader.
inline constexpr std::size_t kBufferLimit = 4 << 20;
// A piece answered by one read.
inline constexpr std::size_t kPieceLimit = 1 << 20;
// A response nobody reads for this long is abandoned (the page went away).
inline constexpr std::chrono::minutes kReaderTimeout{5};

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

  // Stops the transfer; a waiting send or read fails with "Request cancelled".
  void cancel();
};

// The response body the page reads by its id.
class HttpBody : public Resource {
 public:
  explicit HttpBody(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
  void close() override { transfer->cancel(); }
  std::shared_ptr<Transfer> transfer;
};

// What a read answers: the piece's bytes and a last byte, 1 at the end of the body, else 0.
Bytes piece_answer(Bytes data, std::uint8_t flag);

// Takes up to kPieceLimit of queued body; caller holds the transfer's lock.
Bytes take_piece(Transfer& t);

// What every transfer of the service uses.
struct TransferSetup {
  HttpLimits limits;
  std::string user_agent;
  CookieJar& jar;
  ClientShare& share;
  ProxyLookup proxies;                 // the platform's proxy for a URL
  ResourceTable* resources = nullptr;  // where a response body gets its number
};

// Runs the request to its end on the calling thread and settles the waiters
// of `t`: the send with the head (or the failure), a read with the end.
void run_transfer(const RequestConfig& config, const std::shared_ptr<Transfer>& t, const TransferSetup& setup);

// The threads of the running transfers. A transfer holds its thread from the
// connection to the last byte, and while its buffer is full it waits for the
// page to read, up to kReaderTimeout. On the shared worker pool a few open
// downloads would hold every worker: the file and store calls queued behind
// them would wait, and so would the next request of a page that reads one
// response only after another has answered. So each transfer has a thread of
// its own, and the service joins them all when it stops.
class TransferThreads {
 public:
  ~TransferThreads() { stop_all(); }
  // Runs `work` for `t` on a new thread; false once stopping.
  bool start(const std::shared_ptr<Transfer>& t, std::function<void()> work);
  // Cancels every running transfer and joins its thread; starts no more.
  void stop_all();

 private:
  struct Running {
    std::weak_ptr<Transfer> transfer;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };
  // Caller holds mutex_.
  void reap_finished();

  std::mutex mutex_;
  std::list<Running> running_;
  bool stopping_ = false;
};

}  // namespace shell
