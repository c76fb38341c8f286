#include "http_cookie_jar.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace shell {

namespace fs = std::filesystem;

Result<void> CookieJar::open(const std::string& cache_dir, const ClientShare& share) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail("failed to create cache folder " + cache_dir + ": " + ec.message());
  path_ = (fs::path(cache_dir) / ".cookies").string();
  if (FILE* f = std::fopen(path_.c_str(), "a")) {
    std::fclose(f);
  } else {
    return fail("failed to open cookie jar " + path_ + ": " + std::strerror(errno));
  }
  share_ = &share;
  CurlEasy e = make_curl_easy();
  if (!e) return fail("failed to read cookie jar " + path_);
  curl_easy_setopt(e.get(), CURLOPT_SHARE, share.get());
  curl_easy_setopt(e.get(), CURLOPT_COOKIEFILE, path_.c_str());
  curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "RELOAD");
  return {};
}

void CookieJar::save() {
  std::lock_guard lock(save_mutex_);
  CurlEasy e = make_curl_easy();
  if (!e) return;
  curl_easy_setopt(e.get(), CURLOPT_SHARE, share_->get());
  curl_easy_setopt(e.get(), CURLOPT_COOKIEJAR, path_.c_str());
  curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "FLUSH");
}

}  // namespace shell
