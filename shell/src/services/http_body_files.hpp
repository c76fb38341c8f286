#pragma once
// Bodies given in pieces: the files they name are admitted by the file-access
// scope as a file read would be, and are read while the body is sent.
#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/path_scope.hpp"
#include "http_request.hpp"

namespace shell {

// Admits every file the body names: `scope` (the caller's file scope, see
// FileRule::reads_for) admits the path, it names a regular file, and that file
// still has the size the page gave. Each file's path becomes its canonical
// form. On refusal the text of the first file that failed.
Result<void> admit_body_files(std::vector<BodyPiece>& pieces, const FileScope& scope);

// Hands a body in pieces to libcurl block by block, reading each file when its
// turn comes. Each file is judged again by `scope` as it is opened, so a
// folder swapped for a link since the admission leads nowhere. Its bytes are
// hashed as they go out, and the last block of a file is handed on only once
// the file's digest is the one the page gave for the bytes it read: a file
// that changed, even keeping its size, stops the transfer before the body is
// complete, and the receiver never gets a whole body that mixes two contents.
class PieceReader {
 public:
  PieceReader(const std::vector<BodyPiece>& pieces, const FileScope& scope);
  ~PieceReader() = default;
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // Fills up to `room` bytes; 0 at the end; CURL_READFUNC_ABORT after a
  // failure.
  std::size_t read(char* out, std::size_t room);
  // Goes back to `offset` from the start (a redirect sends the body again).
  bool seek(std::uint64_t offset);
  // Why the body stopped, empty while it has not.
  const std::string& failure() const { return failure_; }

  // The libcurl callbacks; `user` is the reader.
  static std::size_t on_read(char* out, std::size_t size, std::size_t n, void* user);
  static int on_seek(void* user, std::int64_t offset, int origin);

 private:
  struct DigestFree {
    void operator()(GChecksum* c) const { g_checksum_free(c); }
  };

  // Opens the file of `piece` and hashes what was sent of it; the failure text, or empty.
  std::string open_file(const BodyPiece& piece);
  bool digest_matches(const BodyPiece& piece);
  void close_file() { file_.reset(); }
  std::size_t fail(std::string text);

  const std::vector<BodyPiece>& pieces_;
  FileScope scope_;
  std::size_t index_ = 0;     // the piece being sent
  std::uint64_t offset_ = 0;  // bytes of it already sent
  UniqueFd file_;             // the open file of a file piece
  std::unique_ptr<GChecksum, DigestFree> digest_;
  std::string failure_;
};

}  // namespace shell
