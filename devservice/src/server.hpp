#pragma once
// The HTTP face of the service: sign-in, the procedure endpoint and the agent upload.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <shell/result.hpp>

#include "model.hpp"

namespace devservice {

class HttpServer;

struct DevServiceOptions {
  std::string host = "localhost";
  int port = 3000;  // 0 picks a free port
  std::string db_path = "devservice.sqlite3";
  bool demo = false;
  std::int64_t token_ttl_seconds = 8 * 3600;
  std::optional<std::string> secret;  // from --secret-file; else stored in the database
  std::size_t max_body_bytes = 64u * 1024u * 1024u;
};

class DevService {
 public:
  static shell::Result<std::unique_ptr<DevService>> create(const DevServiceOptions& options);
  ~DevService();

  // Binds the listening socket; gives the port actually bound.
  shell::Result<int> bind();
  // Serves until stop(); call bind() first.
  void run();
  void stop();

  std::string issue_token(const User& user, std::int64_t now_seconds) const;
  // The user the token names, or the reason it is refused.
  shell::Result<User> verify_token(const std::string& token, std::int64_t now_seconds);

 private:
  class Routes;  // the handlers, one per route

  DevService(const DevServiceOptions& options, std::unique_ptr<Database> db);
  void install_routes();

  DevServiceOptions options_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<HttpServer> http_;
  std::string secret_;
};

// Parses HOST:PORT ("localhost:3000", "127.0.0.1:0").
shell::Result<std::pair<std::string, int>> parse_listen(const std::string& text);

}  // namespace devservice
