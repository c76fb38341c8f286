// The HTTP client service against a real loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <glib.h>

#include "attack_corpus.hpp"
#include "core/ipc_request.hpp"
#include "forward_proxy.hpp"
#include "service_harness.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Loopback {
 public:
  httplib::Server server;
  // The pre-routing handler counts every request before routing. Returning Unhandled lets routing
  // go on. Tests compare hits to prove whether anything was sent.
  std::atomic<int> hits{0};
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> stored;  // whole bodies /store took
  // Set by a test to run from inside /store once the first MiB of an upload has arrived.
  std::function<void()> midway;
  // The lock and condition hand-shake between /slow's handler and the test: waiting reports that a
  // request arrived, and released lets it answer.
  std::condition_variable slow_changed;
  bool slow_waiting = false, slow_released = false;
  std::thread thread;

  Loopback() {
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++hits;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Echoes the request headers as a JSON object with lower-cased names, so tests can look them
    // up regardless of case. It also sets the cookie that the jar test expects back.
    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      Json headers = Json::object();
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = v;
      }
      res.set_header("Set-Cookie", "sid=abc123; Path=/");
      res.set_content(headers.dump(), "application/json");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 3 MiB with byte i equal to i*31 mod 251. The body test checks every byte against the same
      // formula.
      std::string body(3 << 20, '\0');
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
      res.set_content(body, "application/octet-stream");
    });
    // 204 No Content, a status with no body.
    server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // The client's port: one port, one connection.
    server.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // httplib's default redirect status is 302, which the maxRedirections 0 case expects to see.
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    // Answers once released (at the latest after 2 s); says when a request is waiting.
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      slow_waiting = true;
      slow_changed.notify_all();
      // Returns once released or after 2 s, whichever comes first. The destructor releases it, so
      // tearing down never waits the full time.
      slow_changed.wait_for(lock, 2s, [this] { return slow_released; });
      res.set_content("late", "text/plain");
    });
    // 307 keeps the method and asks for the same body again. The pieces test relies on this to see
    // the body sent a second time.
    server.Post("/again", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/upload", 307); });
    server.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      std::uint64_t sum = 0;
      // The checksum wraps modulo 2^64. The tests compute the same value over the bytes they sent,
      // so the sums compare equal only when every byte arrived in order.
      for (unsigned char c : req.body) sum = sum * 131 + c;
      res.set_content(
          Json{{"size", req.body.size()}, {"sum", sum}, {"type", req.get_header_value("Content-Type")}}.dump(),
          "application/json");
    });
    // Keeps what arrived whole (as long as the request said), the way a
    // service stores an upload; `midway` runs once the first megabyte is in.
    server.Post("/store",
                [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                  std::string body;
                  bool ran = false;
                  read([&](const char* data, std::size_t n) {
                    body.append(data, n);
                    // `ran` makes midway run once per request, the first time the body reaches 1
                    // MiB.
                    if (!ran && body.size() >= (1u << 20) && midway) {
                      ran = true;
                      midway();
                    }
                    return true;
                  });
                  // A body shorter than its Content-Length is neither stored nor answered with
                  // "stored". A cut-off upload therefore leaves `stored` empty.
                  if (std::to_string(body.size()) != req.get_header_value("Content-Length")) return;
                  std::lock_guard lock(mutex);
                  stored.push_back(body);
                  res.set_content("stored", "text/plain");
                });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Releases any waiting /slow handler before stop. A pending slow request then answers at once
  // instead of holding up the join.
  ~Loopback() {
    {
      std::lock_guard lock(mutex);
      slow_released = true;
    }
    slow_changed.notify_all();
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // True once a request to /slow has reached its handler.
  bool slow_reached() {
    std::unique_lock lock(mutex);
    // Waits at most 10 s and returns false if no request reached /slow in that time.
    return slow_changed.wait_for(lock, 10s, [this] { return slow_waiting; });
  }
};

// Header lists as the page sends them: [[name, value], …].
Json pairs(std::vector<std::pair<std::string, std::string>> list) {
  Json out = Json::array();
  for (auto& [n, v] : list) out.push_back(Json::array({n, v}));
  return out;
}

class HttpTest : public ::testing::Test {
 protected:
  Loopback server;
  testing::ServiceRig rig{make_http_service()};
  Scope urls;

  void SetUp() override {
    // Admits only this server. Tests that use other peers add their URLs and remove them again.
    urls.allow = {Json{{"url", server.url("/**")}}};
    ASSERT_TRUE(rig.setup().ok());
  }
  // on_exit runs after each test, ending the service's work before the Loopback server goes away.
  void TearDown() override { rig.service->on_exit(); }

  // http commands get only the command scope, matching what the bridge gives them.
  testing::Answer run(const char* command, Json args) {
    return rig.invoke(testing::call(std::string("plugin:http|") + command, std::move(args)), Scopes{&urls, nullptr});
  }
  // fetch then fetch_send; gives the head.
  testing::Answer open(Json config) {
    auto created = run("fetch", {{"clientConfig", config}});
    if (!created.ok) return created;
    return run("fetch_send", {{"rid", created.json()}});
  }
  // Reads pieces until the end flag; counts the answers.
  std::string read_all(std::uint32_t rid, int* answers = nullptr) {
    std::string body;
    for (int n = 1;; ++n) {
      auto piece = run("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(piece.ok) << piece.failure;
      if (!piece.ok) return body;
      const Bytes& b = piece.bytes();
      EXPECT_FALSE(b.empty());
      if (b.back() == 1) {
        if (answers) *answers = n;
        EXPECT_EQ(b.size(), 1u);
        return body;
      }
      body.append(b.begin(), b.end() - 1);
    }
  }
};

TEST_F(HttpTest, ARefusedUrlFailsBeforeAnythingIsSent) {
  // This scope leaves the loopback server out, so the fetch is refused at creation time.
  Scope product{{Json{{"url", "https://service.harbourfox.example/**"}}, Json{{"url", "http://localhost:3000/**"}}},
                {}};
  auto a = rig.invoke(
      testing::call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", server.url("/echo?x=1")}}}}),
      Scopes{&product, nullptr});
  EXPECT_EQ(a.failure, "url not allowed on the configured scope: " + server.url("/echo?x=1"));
  // Only http and https can be admitted: a data: URL is refused like any other address.
  Scope other{{Json{{"url", "data:text/plain,hi"}}}, {}};
  auto data = rig.invoke(testing::call("plugin:http|fetch", {{"clientConfig", {{"url", "data:text/plain,hi"}}}}),
                         Scopes{&other, nullptr});
  EXPECT_EQ(data.failure, "url not allowed on the configured scope: data:text/plain,hi");
  // Neither refused fetch reached the server.
  EXPECT_EQ(server.hits, 0);
}

TEST_F(HttpTest, SendsThePageHeadersByTheRulesAndKeepsCookiesInTheJar) {
  // The page asks for cookie, origin, proxy-authorization and sec-fetch-mode headers, and the
  // checks below show which of them survive.
  auto head = open({{"method", "GET"},
                    {"url", server.url("/echo")},
                    {"headers", pairs({{"authorization", "Bearer t"},
                                       {"cookie", "forged=1"},
                                       {"origin", "https://evil.example"},
                                       {"proxy-authorization", "p"},
                                       {"sec-fetch-mode", "cors"},
                                       {"x-client-source", "desktop"}})},
                    {"data", nullptr}});
  ASSERT_TRUE(head.ok) << head.failure;
  EXPECT_EQ(head.json()["status"], 200);
  EXPECT_EQ(head.json()["statusText"], "OK");
  EXPECT_EQ(head.json()["url"], server.url("/echo"));
  Json seen = Json::parse(read_all(head.json()["rid"]));
  EXPECT_EQ(seen["authorization"], "Bearer t");
  EXPECT_EQ(seen["x-client-source"], "desktop");
  // The page's origin is replaced by a fixed one, and a default user-agent is added.
  EXPECT_EQ(seen["origin"], "harbourfox://localhost");
  EXPECT_EQ(seen["user-agent"], "harbourfox-desktop-http/0.1.0");
  // The page's forged cookie and its proxy and fetch-metadata headers are dropped before sending.
  EXPECT_FALSE(seen.contains("cookie"));
  EXPECT_FALSE(seen.contains("proxy-authorization"));
  EXPECT_FALSE(seen.contains("sec-fetch-mode"));

  // The answer set a cookie: later requests carry it, and so does a new run.
  head = open({{"method", "GET"},
               {"url", server.url("/echo")},
               {"headers", pairs({{"range", "bytes=0-"}, {"user-agent", "mine"}})}});
  seen = Json::parse(read_all(head.json()["rid"]));
  EXPECT_EQ(seen["cookie"], "sid=abc123");
  EXPECT_EQ(seen["accept-encoding"], "identity");
  EXPECT_EQ(seen["user-agent"], "mine");
  // The jar lives in the cache folder as a file, with the cookie's value in it.
  std::ifstream jar(rig.ctx.folders.cache + "/.cookies");
  std::stringstream text;
  text << jar.rdbuf();
  EXPECT_NE(text.str().find("abc123"), std::string::npos);

  // A second service on the same folders reads the jar at setup, so its first request already
  // carries the cookie.
  testing::ServiceRig next{make_http_service()};
  next.ctx.folders = rig.ctx.folders;
  ASSERT_TRUE(next.setup().ok());
  auto created = next.invoke(testing::call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}}),
                             Scopes{&urls, nullptr});
  auto later = next.invoke(testing::call("plugin:http|fetch_send", {{"rid", created.json()}}));
  ASSERT_TRUE(later.ok);
  std::string body;
  for (;;) {
    auto p = next.invoke(testing::call("plugin:http|fetch_read_body", {{"rid", later.json()["rid"]}}));
    ASSERT_TRUE(p.ok);
    if (p.bytes().back() == 1) break;
    body.append(p.bytes().begin(), p.bytes().end() - 1);
  }
  EXPECT_EQ(Json::parse(body)["cookie"], "sid=abc123");
  next.service->on_exit();
}

TEST_F(HttpTest, BodiesArriveInPiecesEndingWithTheFlagAndUploadsArriveWhole) {
  auto head = open({{"method", "GET"}, {"url", server.url("/big")}});
  ASSERT_TRUE(head.ok);
  const std::uint32_t rid = head.json()["rid"];
  int answers = 0;
  std::string body = read_all(rid, &answers);
  ASSERT_EQ(body.size(), 3u << 20);
  bool same = true;
  for (std::size_t i = 0; i < body.size() && same; ++i) same = body[i] == static_cast<char>(i * 31 % 251);
  EXPECT_TRUE(same);
  // 3 MiB arrives in at least two data pieces plus the end piece.
  EXPECT_GT(answers, 2);
  // Once the end flag is read, the body's rid is gone.
  EXPECT_EQ(run("fetch_read_body", {{"rid", rid}}).failure, "resource id " + std::to_string(rid) + " is invalid");

  // 1 MiB with byte i equal to i*7 mod 256. The route's size, sum and content type must match what
  // the page sent.
  Bytes upload(1 << 20);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < upload.size(); ++i) {
    upload[i] = static_cast<std::uint8_t>(i * 7 % 256);
    sum = sum * 131 + upload[i];
  }
  head = open({{"method", "POST"},
               {"url", server.url("/upload")},
               {"headers", pairs({{"content-type", "application/x-upload; part=1"}})},
               {"data", Json::binary(upload)}});
  ASSERT_TRUE(head.ok) << head.failure;
  std::string answer = read_all(head.json()["rid"]);
  ASSERT_FALSE(answer.empty()) << head.json().dump();
  Json got = Json::parse(answer);
  EXPECT_EQ(got["size"], upload.size());
  EXPECT_EQ(got["sum"], sum);
  EXPECT_EQ(got["type"], "application/x-upload; part=1");
  // The bytes sent raw by the page, the rest of the request beside them, as the transport carries them.
  std::string config = Json{{"clientConfig", {{"method", "POST"}, {"url", server.url("/upload")}, {"data", nullptr}}}}
                           .dump(),
              encoded;
  for (unsigned char c : config) {
    char hex[4];
    // "%%%02X" prints a percent sign and two hex digits, which with the terminator fills the
    // 4-byte buffer exactly.
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  // The command in the URL is percent-encoded, %3A for ':' and %7C for '|', and the raw upload is
  // passed as the body.
  auto raw = ipc_invocation("ipc://localhost/plugin%3Ahttp%7Cfetch", "ipc://localhost/",
                            {{"Content-Type", "application/octet-stream"},
                             {"X-Ipc-Args", encoded},
                             {"X-Ipc-Body-At", "%2FclientConfig%2Fdata"}},
                            upload, "harbourfox://localhost", "main");
  ASSERT_TRUE(raw.ok()) << raw.error();
  auto created = rig.invoke(*raw, Scopes{&urls, nullptr});
  ASSERT_TRUE(created.ok) << created.failure;
  head = run("fetch_send", {{"rid", created.json()}});
  got = Json::parse(read_all(head.json()["rid"]));
  EXPECT_EQ(got["size"], upload.size());
  EXPECT_EQ(got["sum"], sum);
  // The same bytes as a plain JSON list.
  head = open({{"method", "POST"}, {"url", server.url("/upload")}, {"data", {104, 105}}});
  EXPECT_EQ(Json::parse(read_all(head.json()["rid"]))["size"], 2);
}

TEST_F(HttpTest, NoBodyStatusesRedirectsAndCancel) {
  auto empty = open({{"url", server.url("/empty")}});
  ASSERT_TRUE(empty.ok) << empty.failure;
  EXPECT_EQ(empty.json()["status"], 204);

  auto followed = open({{"url", server.url("/moved")}});
  ASSERT_TRUE(followed.ok) << followed.failure;
  EXPECT_EQ(followed.json()["status"], 200);
  EXPECT_EQ(followed.json()["url"], server.url("/echo"));
  // The remaining bodies are cancelled rather than read, so their resources are let go.
  run("fetch_cancel_body", {{"rid", followed.json()["rid"]}});
  // With no redirects allowed, the 302 itself comes back as the head.
  auto held = open({{"url", server.url("/moved")}, {"maxRedirections", 0}});
  ASSERT_TRUE(held.ok) << held.failure;
  EXPECT_EQ(held.json()["status"], 302);
  run("fetch_cancel_body", {{"rid", held.json()["rid"]}});

  auto created = run("fetch", {{"clientConfig", {{"url", server.url("/slow")}}}});
  ASSERT_TRUE(created.ok);
  // fetch_send runs on another thread, because it blocks until /slow answers.
  auto pending = std::async(std::launch::async, [&] { return run("fetch_send", {{"rid", created.json()}}); });
  // Waits until the request is in the handler, so the cancel below hits a request in flight rather
  // than one not yet sent.
  ASSERT_TRUE(server.slow_reached());
  EXPECT_TRUE(run("fetch_cancel", {{"rid", created.json()}}).ok);
  // The cancel must end the pending send within a second, well before /slow's 2 s would.
  ASSERT_EQ(pending.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(pending.get().failure, "Request cancelled");
}

TEST_F(HttpTest, MalformedCallsFailClearly) {
  struct Case {
    Json args;
    std::string contains;
  } cases[] = {
      {Json::object(), "clientConfig"},
      {{{"clientConfig", {{"method", "GET"}}}}, "missing `url`"},
      {{{"clientConfig", {{"url", "not a url"}}}}, "invalid URL"},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"x-a", "v\r\nInjected: 1"}})}}}},
       "invalid header"},
      // libcurl reads a name ending in ";" as "send this header empty": a dropped
      // header would come back, or the body's framing go.
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"host;evil.example", ""}})}}}},
       "invalid header name: host;evil.example"},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"content-length;0", "x"}})}}}},
       "invalid header name: content-length;0"},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"x a", "1"}})}}}}, "invalid header name: x a"},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"x:y", "1"}})}}}}, "invalid header name: x:y"},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"", "1"}})}}}}, "invalid header name: "},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", pairs({{"x-\xc3\xa9", "1"}})}}}},
       "invalid header name"},
      {{{"clientConfig", {{"url", server.url("/")}, {"headers", "x"}}}}, "list of pairs"},
      {{{"clientConfig", {{"url", server.url("/")}, {"data", {1, 300}}}}}, "byte values"},
      {{{"clientConfig", {{"url", server.url("/")}, {"method", "GET /x"}}}}, "invalid method"},
  };
  // Each malformed config must fail with text containing the expected part.
  for (const auto& c : cases) {
    auto a = run("fetch", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_NE(a.failure.find(c.contains), std::string::npos) << a.failure;
  }
  // An unknown rid is refused, and a negative one fails.
  EXPECT_EQ(run("fetch_send", {{"rid", 4000000}}).failure, "resource id 4000000 is invalid");
  EXPECT_FALSE(run("fetch_read_body", {{"rid", -1}}).ok);
  // Every malformed call failed before sending, so the server saw nothing.
  EXPECT_EQ(server.hits, 0);
}

TEST_F(HttpTest, RequestsShareConnectionsPerPeerAndTheScopeStillJudgesEach) {
  // These peers stop while the client still holds connections to them: they wait 1 s for those, not 5.
  Loopback other;
  other.server.set_keep_alive_timeout(1);
  urls.allow.push_back(Json{{"url", other.url("/**")}});
  std::set<std::string> here, there;
  // Interleaved, each body read to its end so its connection is free again.
  for (int i = 0; i < 4; ++i) {
    // Alternates between the two peers, each time reading the body to its end so the connection is
    // free for the next request.
    for (auto [peer, ports] : {std::pair{&server, &here}, std::pair{&other, &there}}) {
      auto head = open({{"url", peer->url("/port")}});
      ASSERT_TRUE(head.ok) << head.failure;
      ports->insert(read_all(head.json()["rid"]));
    }
  }
  // Four requests per peer came from one source port each, so each peer's connection was reused
  // three times.
  EXPECT_EQ(here.size(), 1u);
  EXPECT_EQ(there.size(), 1u);
  EXPECT_EQ(server.hits, 4);
  EXPECT_EQ(other.hits, 4);

  // Requests at the same time each have a connection; later ones go out on those again.
  Loopback third;
  third.server.set_keep_alive_timeout(1);
  urls.allow.push_back(Json{{"url", third.url("/**")}});
  std::set<std::string> together;
  // Three rounds of four requests at once. At most four connections are opened, and later rounds
  // reuse them, so no more than four ports are seen across all twelve requests.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 4; ++i)
      calls.push_back(std::async(std::launch::async, [&] {
        auto head = open({{"url", third.url("/port")}});
        EXPECT_TRUE(head.ok) << head.failure;
        return head.ok ? read_all(head.json()["rid"]) : std::string();
      }));
    for (auto& c : calls) together.insert(c.get());
  }
  EXPECT_EQ(third.hits, 12);
  EXPECT_LE(together.size(), 4u);
  // This removes third. The next pop removes other, leaving only the first server admitted.
  urls.allow.pop_back();
  // An open connection admits nothing: once the scope leaves a peer out, nothing reaches it.
  urls.allow.pop_back();
  EXPECT_EQ(run("fetch", {{"clientConfig", {{"url", other.url("/port")}}}}).failure,
            "url not allowed on the configured scope: " + other.url("/port"));
  // The refused fetch did not reach other, even though a connection to it may still be open.
  EXPECT_EQ(other.hits, 4);
}

// Sets an environment variable for the scope of a test.
struct EnvVar {
  // Restores the previous value on destruction, or unsets the variable if it had none.
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvVar() { old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str()); }
};

TEST_F(HttpTest, TheDesktopProxySettingsDecideUnlessTheRequestNamesItsOwnProxy) {
  testing::ForwardProxy proxy;
  // A proxy the page names is one more address it sends to: the scope holds it.
  urls.allow.push_back(Json{{"url", proxy.url() + "/*"}});
  // The environment names the proxy too: it counts only when the platform has no say.
  EnvVar env("http_proxy", proxy.url());
  EnvVar no_env_bypass("no_proxy", "");
  const std::string target = server.url("/echo?x=1");
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    List platform;
    Json option;
    bool proxied;
    // The Proxy-Authorization value expected at the proxy. It is empty when no credentials are
    // sent.
    std::string auth = {};
  } cases[] = {
      {"the platform's proxy", List{{proxy.url()}}, nullptr, true},
      {"the platform's first usable proxy",
       List{{"ftp://127.0.0.1:1", "HTTP://127.0.0.1:" + std::to_string(proxy.port)}}, nullptr, true},
      {"the platform says direct, whatever the environment says", List{{"direct://"}}, nullptr, false},
      {"the platform has no say: the environment's proxy", std::nullopt, nullptr, true},
      {"the page's proxy for every scheme", List{{"direct://"}}, proxy.url(), true},
      {"the page's proxy for this scheme", List{{"direct://"}}, {{"http", proxy.url()}}, true},
      {"the page's proxy for another scheme only", List{{"direct://"}}, {{"https", proxy.url()}}, false},
      {"the page's proxy with credentials",
       List{{"direct://"}},
       {{"all", {{"url", proxy.url()}, {"basicAuth", {{"username", "u"}, {"password", "p"}}}}}},
       true,
       "Basic dTpw"},
      {"the page's proxy bypassed for this host",
       List{{proxy.url()}},
       {{"all", {{"url", proxy.url()}, {"noProxy", "127.0.0.1"}}}},
       false},
  };
  for (const auto& c : cases) {
    // Sets what the platform answers, and clears what it was asked, for each case.
    rig.platform.proxies = c.platform;
    rig.platform.proxy_asked.clear();
    // Baselines. A proxied request adds one proxy head and no server hit, and a direct one does
    // the reverse.
    const int hits = server.hits;
    const std::size_t seen = proxy.heads().size();
    Json config = {{"url", target}};
    if (!c.option.is_null()) config["proxy"] = c.option;
    auto head = open(config);
    ASSERT_TRUE(head.ok) << c.what << ": " << head.failure;
    const std::string body = read_all(head.json()["rid"]);
    EXPECT_EQ(body == "proxied", c.proxied) << c.what;
    EXPECT_EQ(server.hits - hits, c.proxied ? 0 : 1) << c.what;
    auto heads = proxy.heads();
    ASSERT_EQ(heads.size() - seen, c.proxied ? 1u : 0u) << c.what;
    if (c.proxied) {
      // A request through a forward proxy uses the absolute URL in its request line.
      EXPECT_EQ(heads.back().rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u) << c.what << ": " << heads.back();
      // The header is present exactly when the case expects credentials, with the expected value.
      EXPECT_EQ(heads.back().find("Proxy-Authorization: " + c.auth) != std::string::npos, !c.auth.empty()) << c.what;
    }
    // The platform is asked for the request's own URL, unless the page named a proxy for it.
    EXPECT_EQ(rig.platform.proxy_asked, c.option.is_null() || std::string(c.what).find("another") != std::string::npos
                                            ? std::vector<std::string>{target}
                                            : std::vector<std::string>{})
        << c.what;
  }

  struct Bad {
    Json option;
    std::string failure;
  } bad[] = {
      {5, "invalid args: `proxy` must be a proxy URL or {all, http, https}, each a URL or {url, basicAuth, noProxy}"},
      {{{"ftp", proxy.url()}},
       "invalid args: `proxy` must be a proxy URL or {all, http, https}, each a URL or {url, basicAuth, noProxy}"},
      {"ftp://127.0.0.1:21", "invalid proxy URL: ftp://127.0.0.1:21"},
      {"http://", "invalid proxy URL: http://"},
      {"http://a\r\nX: 1", "invalid proxy URL: http://a\r\nX: 1"},
      {{{"all", {{"url", proxy.url()}, {"basicAuth", "u:p"}}}},
       "invalid args: a proxy's `basicAuth` must be {username, password}"},
      // A named proxy would carry the request past the URL scope.
      {"http://203.0.113.7:3128", "proxy not allowed on the configured scope: http://203.0.113.7:3128"},
      {{{"https", "socks5h://127.0.0.1:1080"}}, "proxy not allowed on the configured scope: socks5h://127.0.0.1:1080"},
  };
  // Each bad option must fail the fetch with exactly its text.
  for (const auto& b : bad)
    EXPECT_EQ(run("fetch", {{"clientConfig", {{"url", target}, {"proxy", b.option}}}}).failure, b.failure)
        << b.option.dump();
}

// The digest the page gives with a named file: SHA-256 in lower-case hex.
std::string sha256_hex(std::string_view bytes) {
  // GLib returns a newly allocated string, freed with g_free after copying.
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// A named file piece as the page sends it: path, size and digest of the bytes it read.
Json named(const std::string& path, std::string_view read) {
  return {{"path", path}, {"size", read.size()}, {"sha256", sha256_hex(read)}};
}

// The checksum the upload route answers.
std::uint64_t sum_of(std::string_view bytes) {
  // The same rolling checksum as the /upload route, so the sums can be compared.
  std::uint64_t sum = 0;
  for (unsigned char c : bytes) sum = sum * 131 + c;
  return sum;
}

void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST_F(HttpTest, ABodyInPiecesSendsTextsAndTheFilesItNamesReadAsItGoes) {
  // Gives the main window read_file on any path. A fetch that names files needs that grant, as the
  // other-window case below shows.
  rig.app.grants.allowed["plugin:fs|read_file"] = {GrantEntry{PageKind::local, {}, {"main"}, {}, std::nullopt}};
  rig.app.grants.global_scopes["fs"] = Scope{{Json{{"path", "**"}}}, {}};
  testing::TempDir dir;
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 256);
  write_file(dir.path / "big.bin", big);
  write_file(dir.path / "empty", "");
  write_file(dir.path / ".hidden", "h");
  const std::string a = (dir.path / "big.bin").string(), e = (dir.path / "empty").string();
  auto config = [&](Json pieces, const std::string& path = "/upload") {
    return Json{{"method", "POST"}, {"url", server.url(path)}, {"data", {{"pieces", std::move(pieces)}}}};
  };
  // Text, file, text, empty file, text. The expected body is their concatenation, with the empty
  // file adding nothing.
  const Json pieces = {"--b\r\nhead \xc3\xa9\r\n\r\n", named(a, big), "\r\n", named(e, ""), "--b--"};
  const std::string whole = "--b\r\nhead \xc3\xa9\r\n\r\n" + big + "\r\n--b--";

  // Sent whole, and again whole after a redirect that asks for the body once more.
  for (const char* path : {"/upload", "/again"}) {
    auto head = open(config(pieces, path));
    ASSERT_TRUE(head.ok) << head.failure;
    Json got = Json::parse(read_all(head.json()["rid"]));
    EXPECT_EQ(got["size"], whole.size()) << path;
    EXPECT_EQ(got["sum"], sum_of(whole)) << path;
  }

  // Refused before anything is sent.
  const int hits = server.hits;
  const std::string hidden = (dir.path / ".hidden").string(), folder = dir.str(), pipe = (dir.path / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Each case fails at fetch with exactly this text: hidden file, size and digest that do not
  // match, folder, missing file, pipe, relative path, negative size, missing digest, short digest,
  // and pieces that are numbers.
  struct Case {
    Json pieces;
    std::string failure;
  } cases[] = {
      {{named(hidden, "h")}, "forbidden path: " + hidden},
      {{named(a, big.substr(1))}, "file changed since it was read: " + a},
      {{named(folder, "")}, "failed to read file at path: " + folder + ": Is a directory"},
      {{named(folder + "/gone", "")}, "failed to read file at path: " + folder + "/gone: No such file or directory"},
      {{named(pipe, "")}, "failed to read file at path: " + pipe + ": Invalid argument"},
      {{named("big.bin", "x")}, "invalid args: a file piece needs an absolute path: big.bin"},
      {{{{"path", a}, {"size", -1}, {"sha256", sha256_hex("")}}},
       "invalid args: a piece of `data` must be a text or {path, size, sha256}"},
      {{{{"path", a}, {"size", big.size()}}}, "invalid args: a piece of `data` must be a text or {path, size, sha256}"},
      {{{{"path", a}, {"size", 1}, {"sha256", "abc"}}},
       "invalid args: a file piece's sha256 must be 64 hexadecimal digits"},
      {{1, 2}, "invalid args: a piece of `data` must be a text or {path, size, sha256}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run("fetch", {{"clientConfig", config(c.pieces)}}).failure, c.failure) << c.pieces.dump();
  // Only a caller that may read the files itself.
  auto elsewhere = testing::call("plugin:http|fetch", {{"clientConfig", config(pieces)}});
  elsewhere.caller.window = "other";
  EXPECT_EQ(rig.invoke(elsewhere, Scopes{&urls, nullptr}).failure, "Command plugin:fs|read_file not allowed by ACL");
  // None of the refused cases reached the server.
  EXPECT_EQ(server.hits, hits);

  // A file that shrinks between the request and its sending fails the request.
  auto created = run("fetch", {{"clientConfig", config(pieces)}});
  ASSERT_TRUE(created.ok) << created.failure;
  // The file shrinks by one byte after fetch admitted it. Sending fails when it is read again.
  write_file(a, big.substr(1));
  EXPECT_EQ(run("fetch_send", {{"rid", created.json()}}).failure, "file changed since it was read: " + a);
}

// Uploads that name files, by a page that holds the grant to read them.
class HttpUploadTest : public HttpTest {
 protected:
  std::string project;

  // Grants read_file on home and any path before the base SetUp runs the service's setup.
  void SetUp() override {
    rig.app.grants.allowed["plugin:fs|read_file"] = {GrantEntry{PageKind::local, {}, {"main"}, {}, std::nullopt}};
    rig.app.grants.global_scopes["fs"] = Scope{{Json{{"path", "$HOME/**"}}, Json{{"path", "**"}}}, {}};
    HttpTest::SetUp();
    project = rig.home.str() + "/project";
    fs::create_directories(project + "/src");
    // .ssh exists so the corpus and the swap test have a hidden folder to lead into.
    fs::create_directories(rig.home.str() + "/.ssh");
  }
  Json upload(Json pieces) {
    return Json{{"method", "POST"}, {"url", server.url("/store")}, {"data", {{"pieces", std::move(pieces)}}}};
  }
  // Copies under the server's mutex, because /store appends from the server's threads.
  std::vector<std::string> stored() {
    std::lock_guard lock(server.mutex);
    return server.stored;
  }
};

TEST_F(HttpUploadTest, NamedFilesOfTheAttackCorpusAreRefused) {
  testing::AttackCorpus corpus(rig.home.str());
  ASSERT_TRUE(corpus.holder.ok());
  std::size_t admitted = 0;
  for (const auto& path : corpus.files) {
    // Each corpus path is named as a file piece of an upload to /store.
    auto a = run("fetch", {{"clientConfig", upload({"--b\r\n", named(path, "PRIVATE KEY"), "--b--"})}});
    if (a.failure.rfind("forbidden path: ", 0) == 0) continue;
    ++admitted;
    ADD_FAILURE() << "admitted: " << path << (a.ok ? "" : " -> " + a.failure);
    // A fetch that was admitted is sent anyway, so stored() can show whether its bytes reached the
    // server.
    if (a.ok) run("fetch_send", {{"rid", a.json()}});
  }
  std::cout << "named upload files: admitted " << admitted << " of " << corpus.files.size() << " attacks\n";
  EXPECT_EQ(admitted, 0u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(HttpUploadTest, AFolderSwappedForALinkAfterTheAdmissionSendsNothingFromWhereItLeads) {
  write_file(project + "/src/id", "PROGRAM main");
  // Both files hold 12 bytes. The expected "forbidden path" shows the path is judged again at send
  // time.
  write_file(rig.home.str() + "/.ssh/id", "PRIVATE KEY!");  // the same size
  auto created = run("fetch", {{"clientConfig", upload({"<", named(project + "/src/id", "PROGRAM main"), ">"})}});
  ASSERT_TRUE(created.ok) << created.failure;
  // After admission, src is replaced by a link to .ssh. The admitted path now leads into a hidden
  // folder.
  fs::rename(project + "/src", project + "/src.old");
  fs::create_directory_symlink(rig.home.str() + "/.ssh", project + "/src");
  EXPECT_EQ(run("fetch_send", {{"rid", created.json()}}).failure, "forbidden path: " + project + "/src/id");
  EXPECT_TRUE(stored().empty());
}

TEST_F(HttpUploadTest, AFileThatNoLongerHoldsTheBytesThePageReadStopsTheBodyBeforeItsEnd) {
  const std::string file = project + "/a.st";
  // Edited after the page read it, keeping the size.
  write_file(file, "BBBB");
  auto head = open(upload({"<", named(file, "AAAA"), ">"}));
  EXPECT_EQ(head.failure, "file changed since it was read: " + file);
  EXPECT_TRUE(stored().empty());

  // Edited while the body goes out: the part already sent and a part still to come.
  std::string content(32 << 20, 'A');
  write_file(file, content);
  // Once the server holds 1 MiB, this changes the first byte (already sent) and the last byte (not
  // yet read).
  server.midway = [&] {
    const int fd = ::open(file.c_str(), O_WRONLY);
    EXPECT_EQ(::pwrite(fd, "B", 1, 0), 1);
    EXPECT_EQ(::pwrite(fd, "B", 1, static_cast<off_t>(content.size() - 1)), 1);
    ::close(fd);
  };
  head = open(upload({"<", named(file, content), ">"}));
  // The body stops before its end, so /store sees less than its Content-Length and stores nothing.
  EXPECT_EQ(head.failure, "file changed since it was read: " + file);
  EXPECT_TRUE(stored().empty());

  // Unchanged: stored exactly as read.
  server.midway = nullptr;
  write_file(file, "AAAA");
  head = open(upload({"<", named(file, "AAAA"), ">"}));
  ASSERT_TRUE(head.ok) << head.failure;
  EXPECT_EQ(read_all(head.json()["rid"]), "stored");
  // The text pieces surround the file's bytes exactly.
  EXPECT_EQ(stored(), std::vector<std::string>{"<AAAA>"});
}

// A peer that misbehaves on purpose: every connection gets `behave(fd)` on a
// thread of its own, after the request has been read.
class RawPeer {
 public:
  explicit RawPeer(std::function<void(int)> behave, bool accepting = true) : behave_(std::move(behave)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // With a backlog of 0 and four non-blocking connects nobody accepts, the queue is full. The
    // sleep lets those handshakes settle before the test connects.
    if (!accepting) {
      // Nobody accepts and the queue is full: a further handshake is never answered.
      ::listen(listener_, 0);
      for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(c);
      }
      std::this_thread::sleep_for(100ms);
      return;
    }
    ::listen(listener_, 16);
    // Each accepted connection gets its own worker. The worker reads the request head and then
    // runs behave. It gives up quietly if the client closes first.
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // open_ and workers_ are guarded, because the destructor walks them while the acceptor may
        // still be adding.
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd] {
          char buf[4096];
          std::string request;
          while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
          }
          behave_(fd);
        });
      }
    });
  }
  // Closing the listener ends the accept loop. Setting stopping_ and shutting down each connection
  // wakes idle() and any blocked recv, so every worker can be joined.
  ~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_.notify_all();
    for (auto& w : workers_) w.join();
    for (int fd : open_) ::close(fd);
    for (int fd : fillers_) ::close(fd);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Waits as a silent peer does; false once the peer is being torn down.
  bool idle(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // Returns true if the full time passed, and false as soon as teardown sets stopping_.
    return !stop_.wait_for(lock, d, [this] { return stopping_; });
  }
  // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE.
  static void say(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

  int port = 0;

 private:
  std::function<void(int)> behave_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::vector<int> open_, fillers_;
  std::vector<std::thread> workers_;
};

// Threads of this process, as the kernel counts them.
std::size_t thread_count() {
  // Counts the entries of /proc/self/task, one per thread.
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Short limits stand in for the product's 60 and 30 seconds; the ratios of
// the cases below are the product's (a byte every tenth of the stall limit
// for twice its length).
class HttpStallTest : public ::testing::Test {
 protected:
  static constexpr auto kStall = 1000ms;
  // The second limit is the connect limit, which the connect test measures as 1000 ms.
  testing::ServiceRig rig{make_http_service(HttpLimits{kStall, 1000ms})};
  Scope urls;

  void SetUp() override { ASSERT_TRUE(rig.setup().ok()); }
  void TearDown() override { rig.service->on_exit(); }

  testing::Answer run(const char* command, Json args) {
    return rig.invoke(testing::call(std::string("plugin:http|") + command, std::move(args)), Scopes{&urls, nullptr});
  }
  // Admits the peer's address (each test's peer has a port of its own).
  testing::Answer open(Json config) {
    // The allow list becomes the peer's URL plus "**", replacing the previous peer's.
    urls.allow = {Json{{"url", config["url"].get<std::string>() + "**"}}};
    auto created = run("fetch", {{"clientConfig", config}});
    if (!created.ok) return created;
    return run("fetch_send", {{"rid", created.json()}});
  }
};

TEST_F(HttpStallTest, ASilentPeerFailsTheRequestAndReleasesItsThread) {
  // The worker idles until the peer is torn down, so only the stall limit can end the request.
  RawPeer peer([&](int) { peer.idle(10min); });
  // Counted after the peer's acceptor started, so only threads made during the request show up.
  const std::size_t before = thread_count();
  const auto start = std::chrono::steady_clock::now();
  auto a = open({{"url", peer.url()}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.failure, "Operation timed out: nothing sent or received for 1000 milliseconds");
  EXPECT_GE(took, kStall);
  // Ended by the stall limit, not by the peer: the bound is far from either, so a loaded
  // machine cannot fail it (how long the limit takes to act is no budget of this test).
  EXPECT_LT(took, kStall + 60s);
  // The transfer's thread ends with it (the peer's own thread stays).
  for (int i = 0; i < 100 && thread_count() > before + 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), before + 1);
}

TEST_F(HttpStallTest, APeerThatStallsAfterItsHeadersFailsTheBodyRead) {
  RawPeer peer([&](int fd) {
    // Promises 100 bytes but sends 5, then falls silent.
    RawPeer::say(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    peer.idle(10min);
  });
  auto head = open({{"url", peer.url()}});
  ASSERT_TRUE(head.ok) << head.failure;
  EXPECT_EQ(head.json()["status"], 200);
  const std::uint32_t rid = head.json()["rid"];
  auto first = run("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(first.ok) << first.failure;
  // The first piece is "first" plus its flag byte. The next read waits out the stall limit.
  EXPECT_EQ(std::string(first.bytes().begin(), first.bytes().end() - 1), "first");
  auto rest = run("fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(rest.ok);
  EXPECT_EQ(rest.failure, "Operation timed out: nothing sent or received for 1000 milliseconds");
}

TEST_F(HttpStallTest, ATrickleLongerThanTheLimitSucceedsWhileBytesMove) {
  const std::string body = "0123456789abcdefghij";
  // 20 bytes, one every tenth of the limit, about twice the limit in all. No gap reaches the
  // limit, so the request succeeds.
  RawPeer peer([&](int fd) {
    RawPeer::say(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (char c : body)
      if (peer.idle(kStall / 10)) RawPeer::say(fd, std::string(1, c));
  });
  auto head = open({{"url", peer.url()}});
  ASSERT_TRUE(head.ok) << head.failure;
  std::string got;
  for (;;) {
    auto piece = run("fetch_read_body", {{"rid", head.json()["rid"]}});
    ASSERT_TRUE(piece.ok) << piece.failure;
    if (piece.bytes().back() == 1) break;
    got.append(piece.bytes().begin(), piece.bytes().end() - 1);
  }
  EXPECT_EQ(got, body);
}

TEST_F(HttpStallTest, AConnectThatIsNeverAnsweredFailsAfterTheConnectLimitUnlessTheRequestSetsItsOwn) {
  // The peer never accepts, so the connect waits until a limit ends it.
  RawPeer peer([](int) {}, /*accepting=*/false);
  auto start = std::chrono::steady_clock::now();
  auto a = open({{"url", peer.url()}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.failure.find("timed out"), std::string::npos) << a.failure;
  EXPECT_GE(took, 1000ms);
  // Ended by our limit rather than the system's connect time-out (minutes): a bound far
  // from both, so a loaded machine cannot fail it.
  EXPECT_LT(took, 60s);

  start = std::chrono::steady_clock::now();
  // The request's own connectTimeout of 2500 ms replaces the 1000 ms default.
  a = open({{"url", peer.url()}, {"connectTimeout", 2500}});
  took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(a.ok);
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 60s);
}

TEST(HttpSetup, FailsWhenTheCookieJarCannotBeCreated) {
  testing::ServiceRig rig{make_http_service()};
  // A regular file where a folder is needed, so the cache folder, and the jar in it, cannot be
  // created.
  std::ofstream(rig.home.str() + "/blocker") << "a file where the cache folder should be";
  rig.ctx.folders.cache = rig.home.str() + "/blocker/cache";
  EXPECT_FALSE(rig.setup().ok());
}

}  // namespace
}  // namespace shell
