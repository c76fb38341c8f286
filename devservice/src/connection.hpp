#pragma once
// The connection side of the HTTP server. The library parses requests and writes answers;
// this class owns each accepted socket: its options, the keep-alive loop, a bound on the
// bytes a request may occupy on the wire, answers left uncompressed, and the end of a
// connection whose request body was refused unread.
//
// It replaces the library's connection loop (a virtual member the library keeps private) and
// uses its protected request parser, so it is tied to the one release it was written
// against: the build is pinned to it, and this check names the release when another is found.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "devservice/src/connection.cpp is written against cpp-httplib 0.11.4");

namespace devservice {

// The threads that serve connections, one connection at a time each. It knows how many
// connections wait for a thread, so that an idle kept-alive connection can give its thread up.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t threads);
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;
  bool others_waiting() const { return waiting_.load() > 0; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<std::size_t> waiting_{0};
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class HttpServer : public httplib::Server {
 public:
  // `max_body_bytes` bounds every request body, whatever its framing.
  explicit HttpServer(std::size_t max_body_bytes);

  // Ends the connection once this answer is written. For answers given without reading
  // (all of) the request body: what is left of it cannot be told from a next request.
  static void close_after(httplib::Response& res);

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::size_t max_body_bytes_;
  // The pool of the running listen; set before the first connection is handed to it.
  std::atomic<ConnectionPool*> pool_{nullptr};
};

}  // namespace devservice
