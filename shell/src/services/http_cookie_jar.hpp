#pragma once
// The one cookie jar every HTTP request shares, kept in a file of the cache
// folder so that a session survives a restart.
#include <array>
#include <mutex>
#include <string>

#include "curl_handles.hpp"
#include "shell/result.hpp"

namespace shell {

class CookieJar {
 public:
  // Creates the folder and the file if need be and reads what the file holds.
  Result<void> open(const std::string& cache_dir);
  // Lets a request read and add to the jar.
  void attach(CURL* h);
  // Writes the jar to its file.
  void save();

 private:
  std::mutex& lock_for(curl_lock_data d) { return locks_[static_cast<std::size_t>(d) % locks_.size()]; }
  std::string path_;
  // Declared before share_, so the share is cleaned up while its locks still stand.
  std::array<std::mutex, 8> locks_;
  std::mutex save_mutex_;
  CurlShare share_;
};

}  // namespace shell
