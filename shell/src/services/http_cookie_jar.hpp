#pragma once
// The one cookie jar every HTTP request shares, kept in a file of the cache
// folder so that a session survives a restart. The cookies live in the
// client's shared state; this keeps them on disk.
#include <mutex>
#include <string>

#include "http_share.hpp"
#include "shell/result.hpp"

namespace shell {

class CookieJar {
 public:
  // Creates the folder and the file if need be and reads what the file holds
  // into `share`, which outlives the jar.
  Result<void> open(const std::string& cache_dir, const ClientShare& share);
  // Writes the jar to its file.
  void save();

 private:
  std::string path_;
  std::mutex save_mutex_;
  const ClientShare* share_ = nullptr;
};

}  // namespace shell
