#include "http_cookie_jar.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace shell {

namespace fs = std::filesystem;

Result<void> CookieJar::open(const std::string& cache_dir) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail("failed to create cache folder " + cache_dir + ": " + ec.message());
  path_ = (fs::path(cache_dir) / ".cookies").string();
  if (FILE* f = std::fopen(path_.c_str(), "a")) {
    std::fclose(f);
  } else {
    return fail("failed to open cookie jar " + path_ + ": " + std::strerror(errno));
  }
  share_.reset(curl_share_init());
  if (!share_) return fail("failed to create the cookie jar");
  CURLSH* share = share_.get();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* self) {
    static_cast<CookieJar*>(self)->lock_for(d).lock();
  });
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* self) {
    static_cast<CookieJar*>(self)->lock_for(d).unlock();
  });
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  CurlEasy e = make_curl_easy();
  if (!e) return fail("failed to read cookie jar " + path_);
  curl_easy_setopt(e.get(), CURLOPT_SHARE, share);
  curl_easy_setopt(e.get(), CURLOPT_COOKIEFILE, path_.c_str());
  curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "RELOAD");
  return {};
}

void CookieJar::attach(CURL* h) {
  curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on; the jar is shared
}

void CookieJar::save() {
  std::lock_guard lock(save_mutex_);
  CurlEasy e = make_curl_easy();
  if (!e) return;
  curl_easy_setopt(e.get(), CURLOPT_SHARE, share_.get());
  curl_easy_setopt(e.get(), CURLOPT_COOKIEJAR, path_.c_str());
  curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "FLUSH");
}

}  // namespace shell
