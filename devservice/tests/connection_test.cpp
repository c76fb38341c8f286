// Connections and bodies: what is read, what is refused unread, and the listening port.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

TEST_F(DevServiceTest, BodiesThatWillBeRefusedAreNotRead) {
  const std::string procedure = "/api/trpc/component.checkout?batch=1";
  const std::string chunked = "Transfer-Encoding: chunked";
  const std::string huge = "Content-Length: 4294967296";
  const std::string multipart = "multipart/form-data; boundary=xyz";
  struct Case {
    std::string name, head;
    int status;
  };
  const Case cases[] = {
      {"chunked, no token", request_head("POST", procedure, "", chunked), 401},
      {"chunked upload, no token", request_head("POST", "/api/agent/sync", "", chunked, multipart), 401},
      {"4 GiB declared, no token", request_head("POST", procedure, "", huge), 401},
      {"4 GiB declared, signed in", request_head("POST", procedure, programmer_token_, huge), 413},
      {"4 GiB upload declared", request_head("POST", "/api/agent/sync", programmer_token_, huge, multipart), 413},
      {"chunked to no route", request_head("POST", "/api/nowhere", programmer_token_, chunked), 404},
      {"chunked PUT", request_head("PUT", procedure, programmer_token_, chunked), 404},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    // The head and the start of a body that never ends: only an answer given without
    // the rest arrives.
    conn.send(c.head + chunk(std::string(64 * 1024, ' ')));
    EXPECT_EQ(conn.answer(std::chrono::seconds(3)).first, c.status) << c.name;
  }
}

// What the service holds meanwhile (its peak resident size) is measured by bench/devservice.
TEST_F(DevServiceTest, AChunkedBodyIsCutAtTheLimit) {
  const std::size_t offered = 96u * 1024 * 1024;
  RawConnection conn(port_);
  conn.send(
      request_head("POST", "/api/trpc/component.checkout?batch=1", programmer_token_, "Transfer-Encoding: chunked"));
  std::atomic<std::size_t> sent{0};
  std::thread sender([&] {
    const std::string piece = chunk(std::string(64 * 1024, ' '));
    while (sent < offered && conn.send(piece)) sent += piece.size();
    if (sent >= offered) conn.send("0\r\n\r\n");
  });
  auto [status, body] = conn.answer(std::chrono::seconds(20));
  sender.join();
  // The limit (4 MiB here), what the sockets buffer, and what is dropped after the answer
  // (at most twice the limit).
  EXPECT_LT(sent, 32u * 1024 * 1024);
  ASSERT_EQ(status, 413);
  EXPECT_EQ(error_of(body)["data"]["code"], "PAYLOAD_TOO_LARGE");
}

// Calls on a kept-alive connection are answered over that one connection, whose service end
// has Nagle's algorithm off: an answer leaves in two writes, and with it on the second waits
// for the client's delayed acknowledgement (~40 ms a call; bench/devservice times both).
TEST_F(DevServiceTest, KeptAliveCallsShareTheirConnectionWithNagleOff) {
  const std::string call = "GET /api/trpc/catalog.listPlants HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           programmer_token_ + "\r\n\r\n";
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send(call));
  ASSERT_EQ(conn.answer(std::chrono::seconds(3)).first, 200);
  // The service runs in this process: its end of the connection is one of our sockets.
  const int served = service_end_of(port_, conn.local_port());
  ASSERT_GE(served, 0);
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_NE(nodelay, 0);
  // The library's limit of calls a connection: each of them answered on it.
  for (int i = 1; i < CPPHTTPLIB_KEEPALIVE_MAX_COUNT; ++i) {
    ASSERT_TRUE(conn.send(call)) << "call " << i;
    ASSERT_EQ(conn.answer(std::chrono::seconds(3)).first, 200) << "call " << i;
  }
}

TEST_F(DevServiceTest, IdleKeptAliveConnectionsDoNotKeepNewCallersWaiting) {
  const std::string call = "GET /api/trpc/catalog.listPlants HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           programmer_token_ + "\r\n\r\n";
  // More connections than the service has threads, each answered once and then left idle
  // (kept alive, as a client does between its calls). Each is answered well before the
  // connections ahead of it would time out.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->send(call));
    ASSERT_EQ(idle.back()->answer(std::chrono::seconds(3)).first, 200) << "connection " << i;
  }
  RawConnection caller(port_);
  caller.send(call);
  EXPECT_EQ(caller.answer(std::chrono::seconds(3)).first, 200);
}

TEST(DevserviceListen, TakesAPortLeftInTimeWaitButNotOneInUse) {
  auto dir = fs::temp_directory_path() / ("devservice-listen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A stand-in server (with address reuse, as servers commonly set it) closes its side of a
  // connection first, which leaves that connection in TIME_WAIT on the port.
  int standin = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(standin, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(standin, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(standin, 1), 0);
  ::getsockname(standin, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = ::accept(standin, nullptr, nullptr);
  ::close(accepted);
  char byte;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);  // the stand-in's close has arrived
  ::close(peer);
  ::close(standin);

  auto service_on = [&](const std::string& name) {
    devservice::DevServiceOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.db_path = (dir / name).string();
    auto created = devservice::DevService::create(options);
    EXPECT_TRUE(created) << created.error();
    return std::move(*created);
  };
  auto first = service_on("first.sqlite3");
  auto bound = first->bind();
  ASSERT_TRUE(bound) << bound.error();
  std::thread serving([&] { first->run(); });
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/api/trpc/catalog.listPlants");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);

  // A second service is refused the port in use instead of sharing its connections.
  auto second = service_on("second.sqlite3");
  auto again = second->bind();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "cannot listen on 127.0.0.1:" + std::to_string(port));

  first->stop();
  serving.join();
  fs::remove_all(dir);
}

TEST(DevserviceBinary, PrintsItsAddressAndServes) {
  auto dir = fs::temp_directory_path() / ("devservice-bin-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::string db = (dir / "bin.sqlite3").string();
    ::execl(HF_DEVSERVICE_BINARY, HF_DEVSERVICE_BINARY, "--listen", "localhost:0", "--db", db.c_str(), "--token-ttl",
            "120", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // Ends the service on every way out of the test, a failed assertion included: a service
  // left running holds the test's output open and keeps the test runner waiting on it.
  struct Reaper {
    pid_t pid;
    int status = 0;
    bool reaped = false;
    void end() {
      if (reaped) return;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      reaped = true;
    }
    ~Reaper() { end(); }
  } service{pid};
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  ASSERT_EQ(line.rfind("listening on http://localhost:", 0), 0u) << line;
  int port = std::stoi(line.substr(line.rfind(':') + 1));

  httplib::Client c("127.0.0.1", port);
  // A sanitizer build on a loaded machine answers slowly; the client's 5 s would fail it.
  c.set_read_timeout(60, 0);
  auto r =
      c.Post("/api/auth/desktop-login", Json{{"email", kLead}, {"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json body = Json::parse(r->body);
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string token = body["token"];
  auto claims = Json::parse(
      *devservice::base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)));
  EXPECT_NEAR(claims["exp"].get<double>(), now + 120, 5);
  // Without --demo the catalogue starts empty.
  auto plants = c.Get("/api/trpc/catalog.listPlants", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(plants);
  EXPECT_EQ(Json::parse(plants->body)["result"]["data"]["json"], Json::array());

  service.end();
  EXPECT_TRUE(WIFEXITED(service.status) && WEXITSTATUS(service.status) == 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace devservice_test
