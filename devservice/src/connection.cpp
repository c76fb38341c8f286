#include "connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace devservice {
namespace {

using Clock = std::chrono::steady_clock;

// Set by a handler on the connection's own thread, read once its answer is written.
thread_local bool t_close_after = false;

// Room for a request line and its headers; and, around a body at the limit, for the
// framing of its chunks (a few bytes per chunk; clients send kilobytes per chunk).
constexpr std::size_t kHeadBytes = 64 * 1024;
std::size_t wire_budget(std::size_t max_body) { return max_body + max_body / 4 + kHeadBytes; }

// After answering without reading a body, what the peer still sends is read and dropped
// for a while, so that a client that writes its whole body before reading (as many do)
// reads the answer instead of a reset: up to this long, and twice the body limit.
constexpr auto kLingerTime = std::chrono::seconds(2);

// A kept-alive connection holds its thread while it waits for its next request. Once other
// connections wait for a thread, one that has been idle this long is closed, so that callers
// that do not send are never served before callers that do: a client sending its next request
// at once is not cut off, and one that was would open a new connection.
constexpr auto kIdleWhileOthersWait = std::chrono::milliseconds(10);

int poll_one(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r;
}

int to_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// An accepted socket as the library's stream. Reads draw on a budget for the current
// request; once it is spent they fail, and the library gives the request up.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, int read_timeout_ms, int write_timeout_ms)
      : fd_(fd), read_ms_(read_timeout_ms), write_ms_(write_timeout_ms) {}

  void set_budget(std::size_t bytes) { budget_ = bytes; }
  bool has_buffered() const { return pos_ < end_; }

  bool is_readable() const override { return poll_one(fd_, POLLIN, read_ms_) > 0; }
  bool is_writable() const override { return poll_one(fd_, POLLOUT, write_ms_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (has_buffered()) return take(ptr, size);
    if (budget_ == 0 || !is_readable()) return -1;
    // The library reads lines a byte at a time: small reads go through the buffer.
    const bool small = size < sizeof buffer_;
    char* into = small ? buffer_ : ptr;
    ssize_t n;
    do {
      n = ::recv(fd_, into, std::min(budget_, small ? sizeof buffer_ : size), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    budget_ -= static_cast<std::size_t>(n);
    if (!small) return n;
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return take(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t take(char* ptr, size_t size) {
    std::size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  int fd_;
  int read_ms_, write_ms_;
  std::size_t budget_ = 0;
  char buffer_[4096];
  std::size_t pos_ = 0, end_ = 0;
};

// Reads and drops what the peer still sends, within bounds of time and bytes.
void drain(int fd, std::size_t max_bytes) {
  ::shutdown(fd, SHUT_WR);
  char sink[16384];
  const auto until = Clock::now() + kLingerTime;
  std::size_t dropped = 0;
  while (dropped < max_bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || poll_one(fd, POLLIN, static_cast<int>(left)) <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
          --waiting_;
        }
        job();
      }
    });
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    ++waiting_;
  }
  ready_.notify_one();
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

HttpServer::HttpServer(std::size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {
  // As many threads as the library would start.
  new_task_queue = [this] {
    auto* pool = new ConnectionPool(CPPHTTPLIB_THREAD_POOL_COUNT);
    pool_ = pool;
    return pool;
  };
  set_payload_max_length(max_body_bytes);
  // An answer leaves in two writes, head then body; with Nagle's algorithm the second
  // waits for the peer's delayed acknowledgement of the first, a stall on every request
  // after a connection's first (bench/devservice measures kept-alive against fresh
  // connections). Set on the listening socket; accepted ones inherit it.
  set_tcp_nodelay(true);
  // Address reuse lets the service listen while connections of an earlier server on the
  // port linger in TIME_WAIT. Port sharing (the library's default) is left off: it would let
  // a second server bind a port in use and take part of its connections.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

void HttpServer::close_after(httplib::Response& res) {
  res.set_header("Connection", "close");
  t_close_after = true;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  ConnectionStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                          to_ms(write_timeout_sec_, write_timeout_usec_));
  ConnectionPool* pool = pool_;
  bool answered = false;  // a new connection waits for its first request in any case
  auto next_request = [&] {
    if (stream.has_buffered()) return true;
    const auto idle_since = Clock::now();
    const auto until = idle_since + std::chrono::seconds(keep_alive_timeout_sec_);
    // Short waits, so that stop() is not held up by idle connections, nor are waiting callers.
    while (svr_sock_ != INVALID_SOCKET) {
      int r = poll_one(sock, POLLIN, static_cast<int>(kIdleWhileOthersWait.count()));
      if (r != 0) return r > 0;
      const auto now = Clock::now();
      if (now >= until) return false;
      if (answered && pool && pool->others_waiting() && now - idle_since >= kIdleWhileOthersWait) return false;
    }
    return false;
  };

  bool ok = false;
  bool refused_body = false;
  for (std::size_t left = keep_alive_max_count_; left > 0 && next_request(); --left) {
    t_close_after = false;
    stream.set_budget(kHeadBytes);
    bool closed = false;
    ok = process_request(stream, left == 1, closed, [&](httplib::Request& req) {
      // Answers leave uncompressed: the library would compress every text and JSON answer
      // for a client that accepts brotli, at its slowest setting, which costs far more time
      // on a large answer than the bytes it saves on a loopback link. Only a request whose
      // head the library refuses is answered before this, with a short error body.
      req.headers.erase("Accept-Encoding");
      stream.set_budget(wire_budget(max_body_bytes_));
    });
    refused_body = t_close_after;
    answered = true;
    if (!ok || closed || refused_body) break;
  }
  if (refused_body) drain(sock, 2 * max_body_bytes_);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace devservice
