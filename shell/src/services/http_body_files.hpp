#pragma once
// Bodies given in pieces: the files they name are admitted by the file-access
// scope as a file read would be, and are read while the body is sent.
#include <cstdint>
#include <string>
#include <vector>

#include "core/path_scope.hpp"
#include "http_request.hpp"

namespace shell {

// Admits every file the body names: the path passes the file-access scope (or
// the folders the chooser admitted), names a regular file, and that file still
// has the size the page gave. Each file's path becomes its canonical form. On
// refusal the text of the first file that failed.
Result<void> admit_body_files(std::vector<BodyPiece>& pieces, const Scope* fs_global, const PathVars& vars,
                              const ChosenFolders& chosen);

// Hands a body in pieces to libcurl block by block, reading each file when its
// turn comes. A file that no longer has its admitted size fails the transfer.
class PieceReader {
 public:
  explicit PieceReader(const std::vector<BodyPiece>& pieces) : pieces_(pieces) {}
  ~PieceReader() { close_file(); }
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
  void close_file();
  std::size_t fail(std::string text);

  const std::vector<BodyPiece>& pieces_;
  std::size_t index_ = 0;     // the piece being sent
  std::uint64_t offset_ = 0;  // bytes of it already sent
  int fd_ = -1;               // the open file of a file piece
  std::string failure_;
};

}  // namespace shell
