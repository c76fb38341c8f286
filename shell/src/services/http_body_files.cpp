/*
 * Checks the files a pieced body names before the request, then streams the pieces to libcurl.
 * admit_body_files runs first and swaps each file path for the canonical one the scope returns.
 * PieceReader then walks the pieces with index_ and offset_ as its cursor. It reopens each file
 * through the scope when that file's turn comes and hashes the bytes as they are copied out. A
 * failure is recorded once in failure_, after which every read answers CURL_READFUNC_ABORT and
 * every seek fails; a seek closes the open file, so the next read reopens it.
 */
#include "http_body_files.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {

namespace {

// Refusal text for a size or digest that no longer matches, or for a file that ends early.
std::string changed(const std::string& path) { return "file changed since it was read: " + path; }

std::string os_failure(const std::string& path, int err) {
  return "failed to read file at path: " + path + ": " + std::strerror(err);
}

}  // namespace

Result<void> admit_body_files(std::vector<BodyPiece>& pieces, const FileScope& scope) {
  for (auto& piece : pieces) {
    // An empty `file` is what marks a text piece, and text pieces need no admission.
    if (piece.file.empty()) continue;
    auto file = open_for_reading(scope, piece.file);
    if (!file) return fail(file.error());
    // A file whose size differs from what the page gave is refused before anything is sent.
    if (file->size != piece.size) return fail(changed(piece.file));
    piece.file = std::move(file->path);
  }
  return {};
}

PieceReader::PieceReader(const std::vector<BodyPiece>& pieces, const FileScope& scope)
    : pieces_(pieces), scope_(scope), digest_(g_checksum_new(G_CHECKSUM_SHA256)) {}

// Closing here means a failed transfer holds no descriptor, while the text stays available through
// failure().
std::size_t PieceReader::fail(std::string text) {
  close_file();
  failure_ = std::move(text);
  return CURL_READFUNC_ABORT;
}

std::string PieceReader::open_file(const BodyPiece& piece) {
  auto file = open_for_reading(scope_, piece.file);
  if (!file) return file.error();
  if (file->size != piece.size) return changed(piece.file);
  // digest_ is null when g_checksum_new gave nothing in the constructor.
  if (!digest_) return "failed to hash file: " + piece.file;
  g_checksum_reset(digest_.get());
  file_ = std::move(file->fd);
  // Sent again from the middle: the part before is hashed as well.
  std::uint8_t buf[65536];
  // offset_ is nonzero only after a seek into this file. For example, offset_ 150000 reads 65536,
  // 65536 and 18928 bytes, which leaves the descriptor at the resume point with the digest already
  // covering them.
  for (std::uint64_t left = offset_; left > 0;) {
    const ssize_t n = ::read(file_.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(piece.file, errno);
    if (n == 0) return changed(piece.file);
    g_checksum_update(digest_.get(), buf, n);
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

bool PieceReader::digest_matches(const BodyPiece& piece) {
  // GLib gives the digest in lower-case hex, the form the page sends.
  return g_checksum_get_string(digest_.get()) == piece.sha256;
}

std::size_t PieceReader::read(char* out, std::size_t room) {
  if (!failure_.empty()) return CURL_READFUNC_ABORT;
  std::size_t filled = 0;
  while (filled < room && index_ < pieces_.size()) {
    const BodyPiece& piece = pieces_[index_];
    if (piece.file.empty()) {
      // offset_ counts the bytes of this text already copied. An empty text gives want 0 and is
      // passed over at once by the check below.
      const std::size_t want = std::min(room - filled, piece.text.size() - static_cast<std::size_t>(offset_));
      std::memcpy(out + filled, piece.text.data() + offset_, want);
      filled += want;
      offset_ += want;
      if (offset_ == piece.text.size()) {
        ++index_;
        offset_ = 0;
      }
      continue;
    }
    // file_ is empty on first reaching a file piece and after any seek, so opening here also
    // rehashes everything up to offset_.
    if (!file_) {
      std::string why = open_file(piece);
      if (!why.empty()) return fail(std::move(why));
    }
    // A zero-size file skips reading and goes straight to the digest check.
    if (offset_ < piece.size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room - filled, piece.size - offset_));
      const ssize_t n = ::read(file_.get(), out + filled, want);
      if (n < 0) {
        // The continue retries the read with the file still open and nothing counted.
        if (errno == EINTR) continue;
        return fail(os_failure(piece.file, errno));
      }
      // Shorter than it was admitted: it shrank while it was sent.
      if (n == 0) return fail(changed(piece.file));
      g_checksum_update(digest_.get(), reinterpret_cast<const guchar*>(out + filled), n);
      filled += static_cast<std::size_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
    }
    if (offset_ == piece.size) {
      // The file's last bytes are still in `out`: a mismatch drops them with
      // the rest of this block.
      if (!digest_matches(piece)) return fail(changed(piece.file));
      close_file();
      ++index_;
      offset_ = 0;
    }
  }
  // With room left, 0 comes back only once index_ has passed the last piece, which libcurl takes
  // as the end of the body.
  return filled;
}

bool PieceReader::seek(std::uint64_t offset) {
  if (!failure_.empty()) return false;
  close_file();
  // Walks the pieces subtracting each size. With a 10-byte text and then a 100-byte file, offset
  // 50 stops at index 1 with 40 left.
  for (index_ = 0; index_ < pieces_.size(); ++index_) {
    const BodyPiece& piece = pieces_[index_];
    const std::uint64_t size = piece.file.empty() ? piece.text.size() : piece.size;
    if (offset < size) break;
    offset -= size;
  }
  // An offset equal to the whole body ends past the last piece with 0 left and succeeds as a seek
  // to the end. Anything beyond leaves a remainder and fails.
  offset_ = index_ < pieces_.size() ? offset : 0;
  return offset == 0 || index_ < pieces_.size();
}

std::size_t PieceReader::on_read(char* out, std::size_t size, std::size_t n, void* user) {
  // libcurl's size times count is the room left in its buffer.
  return static_cast<PieceReader*>(user)->read(out, size * n);
}

int PieceReader::on_seek(void* user, std::int64_t offset, int origin) {
  // Only absolute, non-negative offsets are handled; CURL_SEEKFUNC_CANTSEEK tells libcurl this
  // stream cannot seek that way.
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<PieceReader*>(user)->seek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                                                   : CURL_SEEKFUNC_FAIL;
}

}  // namespace shell
