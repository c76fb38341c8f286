/*
 * Runs a minimal HTTP forward proxy on a loopback port the kernel picks, since the zeroed address
 * asks for port 0. One thread accepts connections one at a time and reads each request head up to
 * the blank line. It stores the head under the mutex and answers a fixed 200 whose body is
 * "proxied", so a test can tell the proxy's reply from the real server's. Tests compare `heads()`
 * sizes before and after a request.
 */
#pragma once
// A forward proxy on the loopback interface for the HTTP client's tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::testing {

// A forward proxy that answers every request itself and keeps what it was asked.
class ForwardProxy {
 public:
  ForwardProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] {
      // Each connection is closed in the loop's step after its answer. Once the destructor shuts
      // the listener down, accept returns a negative value and the loop ends, which lets the join
      // return.
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(fd)) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~ForwardProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  int port = 0;

 private:
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace shell::testing
