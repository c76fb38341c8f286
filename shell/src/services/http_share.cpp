#include "http_share.hpp"

namespace shell {

Result<void> ClientShare::open() {
  share_.reset(curl_share_init());
  if (!share_) return fail("failed to create the HTTP client's shared state");
  CURLSH* share = share_.get();
  for (curl_lock_data d : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (curl_share_setopt(share, CURLSHOPT_SHARE, d) != CURLSHE_OK)
      return fail("failed to set up the HTTP client's shared state");
  curl_share_setopt(
      share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* self) {
        static_cast<ClientShare*>(self)->lock_for(d).lock();
      });
  curl_share_setopt(
      share, CURLSHOPT_UNLOCKFUNC,
      +[](CURL*, curl_lock_data d, void* self) { static_cast<ClientShare*>(self)->lock_for(d).unlock(); });
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  return {};
}

CurlEasy ClientShare::take(const std::string& origin) {
  CurlEasy h;
  {
    std::lock_guard lock(idle_mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first == origin) {
        h = std::move(it->second);
        idle_.erase(it);
        break;
      }
    }
  }
  if (!h) h = make_curl_easy();
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_SHARE, share_.get());
  curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "");  // cookie engine on; the jar is shared
  return h;
}

void ClientShare::give(const std::string& origin, CurlEasy h) {
  // Nothing of the last request's settings stays (they point into what it
  // owned); its connections and caches do. The reset leaves the handle's list
  // of cookie files to load behind unfreed (the leak checker sees it); the
  // option cleared first frees it. take() turns the cookie engine on again.
  curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(h.get());
  CurlEasy dropped;  // closed outside the lock
  std::lock_guard lock(idle_mutex_);
  idle_.emplace_front(origin, std::move(h));
  if (idle_.size() > kIdleHandles) {
    dropped = std::move(idle_.back().second);
    idle_.pop_back();
  }
}

}  // namespace shell
