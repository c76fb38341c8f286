/*
 * Creates the folders and files that hold the user's private data with owner-only modes, using
 * stat and fstat to check what already exists.
 */
#include "private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

Result<void> make_private_folders(const std::string& dir) {
  // The missing folders, innermost first.
  std::vector<fs::path> missing;
  struct stat st {};
  // Walks up from the normalized path and stops at the first level that exists, or at the root,
  // whose parent is itself. For /a/b/c with only /a present, c and b are collected, and then b and
  // c are created in that order.
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return fail(std::strerror(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  if (::stat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(std::strerror(ENOTDIR));
  return {};
}

Result<void> make_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // Only a regular file whose mode differs is changed; errno is saved before close() can overwrite
  // it.
  if (ok && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kPrivateFileMode) ok = ::fchmod(fd, kPrivateFileMode) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok) return fail(std::strerror(saved));
  return {};
}

}  // namespace shell
