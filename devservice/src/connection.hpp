#pragma once
// The connection side of the HTTP server. The library parses requests and writes answers;
// this class owns each accepted socket: its options, the keep-alive loop, a bound on the
// bytes a request may occupy on the wire, answers left uncompressed, and the end of a
// connection whose request body was refused unread.
#include <httplib.h>

#include <cstddef>

namespace devservice {

class HttpServer : public httplib::Server {
 public:
  // `max_body_bytes` bounds every request body, whatever its framing.
  explicit HttpServer(std::size_t max_body_bytes);

  // Ends the connection once this answer is written. For answers given without reading
  // (all of) the request body: what is left of it cannot be told from a next request.
  static void close_after(httplib::Response& res);

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::size_t max_body_bytes_;
};

}  // namespace devservice
