#pragma once
// What the requests of the HTTP client share: the cookie jar, name lookups and
// TLS sessions through libcurl's share interface, and open connections by
// handing a request a handle that a finished request to the same origin left
// idle, with its connection still open. A procedure call after the first then
// goes out on a connection that stands, instead of paying a new TCP and TLS
// handshake each time.
//
// Connections are not put in the share: libcurl does not support sharing them
// between threads that run transfers at the same time, as this client's do.
// A handle serves one request at a time, reset to libcurl's defaults before
// each, so every request still has its own settings and its own scope check;
// libcurl reuses a connection the handle holds only for the same scheme, host,
// port, proxy and TLS settings, so a request never reaches an address its own
// check did not admit.
#include <array>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "curl_handles.hpp"
#include "shell/result.hpp"

namespace shell {

class ClientShare {
 public:
  // Idle handles kept for later requests; each holds its open connections.
  static constexpr std::size_t kIdleHandles = 16;

  Result<void> open();
  CURLSH* get() const { return share_.get(); }

  // A handle for a request to `origin` with libcurl's default settings,
  // attached to what is shared: the one that last served that origin when it
  // is idle, else a new one.
  CurlEasy take(const std::string& origin);
  // Takes a handle back once its request has ended and resets it.
  void give(const std::string& origin, CurlEasy h);

 private:
  // libcurl takes these around every use of the shared data, one lock per kind.
  std::mutex& lock_for(curl_lock_data d) { return locks_[static_cast<std::size_t>(d) % locks_.size()]; }
  // Declared before share_, so the share is cleaned up while its locks still stand.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CurlShare share_;
  // Declared after share_: the handles go before the share they are attached to.
  std::mutex idle_mutex_;
  std::list<std::pair<std::string, CurlEasy>> idle_;  // most recently used first
};

// A request's hold on a handle, given back when the request ends.
class HandleLease {
 public:
  HandleLease(ClientShare& share, std::string origin) : share_(share), origin_(std::move(origin)) {
    h_ = share_.take(origin_);
  }
  ~HandleLease() { give_back(); }
  // Ends the hold early: before the request's last answer goes to the page,
  // whose next request may then find the handle idle.
  void give_back() {
    if (h_) share_.give(origin_, std::move(h_));
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* get() const { return h_.get(); }
  explicit operator bool() const { return !!h_; }

 private:
  ClientShare& share_;
  std::string origin_;
  CurlEasy h_;
};

}  // namespace shell
