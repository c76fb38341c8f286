#include "http_cookie_jar.hpp"

#include <cstdio>
#include <filesystem>

#include "private_files.hpp"

namespace shell {

namespace fs = std::filesystem;

Result<void> CookieJar::open(const std::string& cache_dir, const ClientShare& share) {
  if (auto made = make_private_folders(cache_dir); !made)
    return fail("failed to create cache folder " + cache_dir + ": " + made.error());
  path_ = (fs::path(cache_dir) / ".cookies").string();
  if (auto made = make_private_file(path_); !made)
    return fail("failed to open cookie jar " + path_ + ": " + made.error());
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
  // libcurl writes the jar through a new file that takes the old one's mode,
  // or, when the file is missing, the default mode: the file must stand, private.
  if (auto made = make_private_file(path_); !made) {
    std::fprintf(stderr, "http: cookie jar %s not saved: %s\n", path_.c_str(), made.error().c_str());
    return;
  }
  CurlEasy e = make_curl_easy();
  if (!e) return;
  curl_easy_setopt(e.get(), CURLOPT_SHARE, share_->get());
  curl_easy_setopt(e.get(), CURLOPT_COOKIEJAR, path_.c_str());
  curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "FLUSH");
}

}  // namespace shell
