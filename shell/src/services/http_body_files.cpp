#include "http_body_files.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {

namespace {

std::string changed(const std::string& path) { return "file changed since it was read: " + path; }

std::string os_failure(const std::string& path, int err) {
  return "failed to read file at path: " + path + ": " + std::strerror(err);
}

}  // namespace

Result<void> admit_body_files(std::vector<BodyPiece>& pieces, const Scope* fs_global, const PathVars& vars,
                              const ChosenFolders& chosen) {
  for (auto& piece : pieces) {
    if (piece.file.empty()) continue;
    auto path = check_path(fs_global, vars, chosen, piece.file);
    if (!path) return fail(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return fail(os_failure(piece.file, errno));
    if (!S_ISREG(st.st_mode)) return fail(os_failure(piece.file, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    if (static_cast<std::uint64_t>(st.st_size) != piece.size) return fail(changed(piece.file));
    piece.file = std::move(*path);
  }
  return {};
}

void PieceReader::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t PieceReader::fail(std::string text) {
  close_file();
  failure_ = std::move(text);
  return CURL_READFUNC_ABORT;
}

std::size_t PieceReader::read(char* out, std::size_t room) {
  if (!failure_.empty()) return CURL_READFUNC_ABORT;
  std::size_t filled = 0;
  while (filled < room && index_ < pieces_.size()) {
    const BodyPiece& piece = pieces_[index_];
    const std::uint64_t size = piece.file.empty() ? piece.text.size() : piece.size;
    if (offset_ == size) {
      close_file();
      ++index_;
      offset_ = 0;
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room - filled, size - offset_));
    if (piece.file.empty()) {
      std::memcpy(out + filled, piece.text.data() + offset_, want);
      filled += want;
      offset_ += want;
      continue;
    }
    if (fd_ < 0) {
      // The admitted path is canonical: a link put in its place since is not
      // followed.
      fd_ = ::open(piece.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd_ < 0) return fail(os_failure(piece.file, errno));
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != piece.size)
        return fail(changed(piece.file));
      if (offset_ > 0 && ::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0)
        return fail(os_failure(piece.file, errno));
    }
    const ssize_t n = ::read(fd_, out + filled, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure(piece.file, errno));
    }
    // Shorter than it was admitted: it shrank while it was sent.
    if (n == 0) return fail(changed(piece.file));
    filled += static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
  return filled;
}

bool PieceReader::seek(std::uint64_t offset) {
  if (!failure_.empty()) return false;
  close_file();
  for (index_ = 0; index_ < pieces_.size(); ++index_) {
    const BodyPiece& piece = pieces_[index_];
    const std::uint64_t size = piece.file.empty() ? piece.text.size() : piece.size;
    if (offset < size) break;
    offset -= size;
  }
  offset_ = index_ < pieces_.size() ? offset : 0;
  return offset == 0 || index_ < pieces_.size();
}

std::size_t PieceReader::on_read(char* out, std::size_t size, std::size_t n, void* user) {
  return static_cast<PieceReader*>(user)->read(out, size * n);
}

int PieceReader::on_seek(void* user, std::int64_t offset, int origin) {
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<PieceReader*>(user)->seek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                                                   : CURL_SEEKFUNC_FAIL;
}

}  // namespace shell
