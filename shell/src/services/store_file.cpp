/*
 * Reads, writes and tidies the store's JSON file. A missing or damaged file reads as an empty
 * object. A write goes to a temporary file beside the target whose name carries the writer's
 * process id and a per-process counter; that file is flushed, renamed over the target, and then
 * the folder itself is flushed. Those temporary names let remove_stale_save_files pick out
 * leftovers whose writer is this process or a process that no longer exists.
 */
#include "store_file.hpp"

#include "core/bounded_json.hpp"
#include "private_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace shell {

namespace fs = std::filesystem;

namespace {

// Saves write ".<name>.tmp-<pid>-<n>" beside the file.
std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

// The writer's process id of a temporary file name, when the name is one of ours.
std::optional<pid_t> temp_writer(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  // Rejects an empty process id, a missing dash, an empty counter and a process id over nine
  // digits, which keeps the value below the range of pid_t. For prefix ".s.json.tmp-" and name
  // ".s.json.tmp-4321-7", the rest is "4321-7" and dash is 4.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size() || dash > 9) return std::nullopt;
  // Every character except that one dash must be a digit, so a second dash or any letter also
  // rejects the name.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != dash && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) pid = pid * 10 + (c - '0');
  return pid;
}

}  // namespace

void remove_stale_save_files(const std::string& path) {
  const fs::path target(path);
  const std::string prefix = temp_prefix(target);
  std::error_code ec;
  // An error opening or advancing the folder just ends the scan, and no file is removed.
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto writer = temp_writer(name, prefix);
    if (!writer) continue;
    // Signal 0 only probes whether the process exists. Only ESRCH counts as gone; EPERM means the
    // process exists under another user, so its file is kept.
    const bool gone = *writer == ::getpid() || (::kill(*writer, 0) != 0 && errno == ESRCH);
    if (gone) ::unlink(it->path().c_str());
  }
}

Json read_store_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream buf;
  buf << in.rdbuf();
  auto data = parse_bounded_json(buf.str());
  // Valid JSON that is not an object, such as an array, also reads as empty.
  if (!data || !data->is_object()) return Json::object();
  return std::move(*data);
}

// Two-space indent, non-ASCII text kept as is, and invalid UTF-8 replaced instead of throwing.
std::string store_file_text(const Json& data) { return data.dump(2, ' ', false, Json::error_handler_t::replace); }

namespace {

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take only part of the text; the loop moves past what was written and retries
    // after a signal interrupt.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<void> write_store_file(const std::string& path, const Json& data) {
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (!dir.empty()) {
    if (auto made = make_private_folders(dir.string()); !made)
      return fail("failed to create folder " + dir.string() + ": " + made.error());
  }
  // Static and atomic, so concurrent saves in this process never share a temporary name.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = dir / (temp_prefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::string text = store_file_text(data);
  // Made private at its creation: the rename puts this file, mode and all, in
  // place of the old one.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(errno_text("failed to write", path));
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // Kept because close may overwrite errno.
  int saved = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    // When the write succeeded, the failure came from rename, so its errno is the one to report.
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    // Restored so that errno_text reports the first failure and not one from unlink.
    errno = saved;
    return fail(errno_text("failed to write", path));
  }
  // The rename itself must reach the disk too.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace shell
