// Connection reuse of the desktop's HTTP client against a TLS peer: the same
// requests sent by the client's service (each request with a handle of its
// own, as the page sends them over the bridge) and by curl reusing one
// connection, both with the same TLS settings.
//
//   connections CERT KEY ROUNDS [DELAY_MS]
//
// Prints medians over ROUNDS and, when HFX_BENCH_OUT names a file, writes them
// there as a table for bench/builds.mjs. Meant to run where the round trip is
// long enough to matter: run.sh adds 20 ms on the loopback of a private network
// namespace, or, where the kernel has no netem, asks for DELAY_MS: both sides
// then reach the peer through a relay that holds every piece of bytes that
// long on its way in each direction.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/path_scope.hpp"
#include "services/common.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using shell::Json;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A page load: the start-up check, then the batches a page opens with.
const std::vector<std::pair<std::string, std::size_t>> kPageLoad = {
    {"/api/auth/session", 300},
    {"/api/trpc/catalog.listMachines?batch=1", 120'000},
    {"/api/trpc/catalog.getMachine,cr.listByMachine?batch=1", 20'000},
    {"/api/trpc/cr.listRecent?batch=1", 8'000}};
// A procedure call.
const std::pair<std::string, std::size_t> kCall = {"/api/trpc/cr.get?batch=1", 1'500};

class NoDesktop : public shell::Platform {
 public:
  void choose_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  shell::Result<void> open_default(const std::string&) override { return shell::fail("no desktop"); }
  shell::Result<std::optional<std::string>> secret_lookup(const std::string&) override {
    return shell::fail("no desktop");
  }
  shell::Result<void> secret_store(const std::string&, const std::string&) override {
    return shell::fail("no desktop");
  }
  shell::Result<void> secret_clear(const std::string&) override { return shell::fail("no desktop"); }
  void post_to_main(std::function<void()> task) override { task(); }
};

struct Answer {
  bool ok;
  shell::Reply reply;
  std::string failure;
};

// One instance of the client's service, as the shell runs it.
class Client {
 public:
  Client(const std::string& home, const std::string& origin) : home_(home) {
    app_.names = {"harbourfox", "harbourfox://localhost", "bench", "bench", "harbourfox-desktop-http/bench"};
    urls_.allow = {Json{{"url", origin + "/**"}}};
    ctx_ = service_context<shell::ServiceContext>(shell::Folders{home, home + "/data", home + "/cache"});
    ctx_->files = std::make_shared<shell::FileRule>(app_, ctx_->folders, chosen_);
    service_ = shell::make_http_service();
    if (!service_->setup(*ctx_).ok()) throw std::runtime_error("the HTTP service did not start");
  }
  ~Client() { service_->on_exit(); }

  // GET `url` and read its body to the end; the body's size.
  std::size_t get(const std::string& url) {
    // What the page asks for: no TLS check here, as curl is told below.
    Json config = {{"method", "GET"},
                   {"url", url},
                   {"headers", Json::array({Json::array({"authorization", "Bearer b"})})},
                   {"danger", {{"acceptInvalidCerts", true}, {"acceptInvalidHostnames", true}}}};
    auto created = call("fetch", {{"clientConfig", config}}, true);
    auto head = call("fetch_send", {{"rid", std::get<Json>(created.reply)}});
    std::uint32_t rid = std::get<Json>(head.reply)["rid"];
    std::size_t size = 0;
    for (;;) {
      auto piece = call("fetch_read_body", {{"rid", rid}});
      const auto& bytes = std::get<shell::Bytes>(piece.reply);
      if (bytes.back() == 1) return size;
      size += bytes.size() - 1;
    }
  }

 private:
  Answer call(const std::string& command, Json args, bool scoped = false) {
    shell::Invocation inv;
    inv.command = "plugin:http|" + command;
    inv.args = std::move(args);
    inv.caller = shell::Caller{"main", "main", "harbourfox://localhost", true};
    std::promise<Answer> done;
    auto future = done.get_future();
    service_->invoke(command, inv, scoped ? shell::Scopes{&urls_, nullptr} : shell::Scopes{},
                     shell::Responder([&done](bool ok, shell::Reply reply, std::string failure) {
                       done.set_value(Answer{ok, std::move(reply), std::move(failure)});
                     }));
    Answer a = future.get();
    if (!a.ok) throw std::runtime_error(command + " failed: " + a.failure);
    return a;
  }

  // The context as the shell's runtime makes it. Builds from before the
  // services shared their resource table through it take no table.
  template <typename Context>
  std::unique_ptr<Context> service_context(shell::Folders folders) {
    auto spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
    if constexpr (requires { Context{app_, folders, platform_, spawn, resources_, chosen_}; })
      return std::make_unique<Context>(Context{app_, std::move(folders), platform_, spawn, resources_, chosen_});
    else return std::make_unique<Context>(Context{app_, std::move(folders), platform_, spawn});
  }

  std::string home_;
  shell::ApplicationContext app_;
  NoDesktop platform_;
  shell::ResourceTable resources_;
  shell::ChosenFolders chosen_;
  shell::Scope urls_;
  std::unique_ptr<shell::ServiceContext> ctx_;
  std::unique_ptr<shell::Service> service_;
};

// A TCP relay on the loopback that adds `delay` to each direction of every connection
// (and a round trip before a new connection's first bytes, for its handshake).
class DelayRelay {
 public:
  DelayRelay(int target_port, std::chrono::milliseconds delay) : target_(target_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] {
      for (int in; (in = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        int out = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = loopback(target_);
        if (::connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
          ::close(in);
          ::close(out);
          continue;
        }
        int one = 1;
        ::setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        ++accepted;
        sockets_.push_back(in);
        sockets_.push_back(out);
        // The loopback completes a TCP handshake at once: the first bytes of a connection
        // wait one more round trip, as they would behind the handshake.
        pipe(in, out, 2 * delay_);
        pipe(out, in, {});
      }
    });
  }
  ~DelayRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (int fd : sockets_) ::close(fd);
  }
  int port = 0;
  std::atomic<int> accepted{0};  // connections opened through the relay

 private:
  static sockaddr_in loopback(int p) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // Bytes read from `from` leave on `to` once `delay_` has passed; an end is passed on the same way.
  void pipe(int from, int to, std::chrono::milliseconds first_extra) {
    struct Queue {
      std::mutex m;
      std::condition_variable moved;
      std::deque<std::pair<Clock::time_point, std::string>> pieces;  // an empty piece: the end
    };
    auto q = std::make_shared<Queue>();
    threads_.emplace_back([q, from, delay = delay_, extra = first_extra] {
      char buf[65536];
      for (bool first = true;; first = false) {
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        std::lock_guard lock(q->m);
        q->pieces.emplace_back(Clock::now() + delay + (first ? extra : std::chrono::milliseconds(0)),
                               n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string());
        q->moved.notify_one();
        if (n <= 0) return;
      }
    });
    threads_.emplace_back([q, to] {
      for (;;) {
        std::unique_lock lock(q->m);
        q->moved.wait(lock, [&] { return !q->pieces.empty(); });
        auto [due, piece] = std::move(q->pieces.front());
        q->pieces.pop_front();
        lock.unlock();
        std::this_thread::sleep_until(due);
        if (piece.empty()) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        for (std::size_t off = 0; off < piece.size();) {
          ssize_t n = ::send(to, piece.data() + off, piece.size() - off, MSG_NOSIGNAL);
          if (n <= 0) return;
          off += static_cast<std::size_t>(n);
        }
      }
    });
  }

  int target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

std::size_t discard(char*, std::size_t size, std::size_t n, void* count) {
  *static_cast<std::size_t*>(count) += size * n;
  return size * n;
}

// curl on one handle, so one connection for all its requests.
class Curl {
 public:
  Curl() : h_(curl_easy_init()) {
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &size_);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");
  }
  ~Curl() { curl_easy_cleanup(h_); }
  std::size_t get(const std::string& url) {
    size_ = 0;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    if (CURLcode rc = curl_easy_perform(h_); rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
    return size_;
  }

 private:
  CURL* h_;
  std::size_t size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: connections CERT KEY ROUNDS [DELAY_MS]\n";
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[3]));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The peer keeps connections open as a production service does.
  httplib::SSLServer peer(argv[1], argv[2]);
  if (!peer.is_valid()) {
    std::cerr << "the TLS peer did not start\n";
    return 1;
  }
  peer.set_keep_alive_max_count(1000);
  peer.set_keep_alive_timeout(30);
  peer.set_tcp_nodelay(true);
  peer.Get(R"(/api/.*)", [](const httplib::Request& req, httplib::Response& res) {
    std::size_t size = 1000;
    for (const auto& [path, bytes] : kPageLoad)
      if (path.substr(0, path.find('?')) == req.path) size = bytes;
    if (req.path == kCall.first.substr(0, kCall.first.find('?'))) size = kCall.second;
    res.set_content(std::string(size, 'x'), "application/octet-stream");
  });
  const int port = peer.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { peer.listen_after_bind(); });
  while (!peer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::unique_ptr<DelayRelay> relay;
  if (argc == 5 && std::atoi(argv[4]) > 0)
    relay = std::make_unique<DelayRelay>(port, std::chrono::milliseconds(std::atoi(argv[4])));
  const std::string origin = "https://127.0.0.1:" + std::to_string(relay ? relay->port : port);

  std::string tmpl = (std::filesystem::temp_directory_path() / "hfx-connections-XXXXXX").string();
  const std::string home = mkdtemp(tmpl.data());

  // Each round starts cold on both sides: a new client, a new curl handle.
  std::vector<double> ours_calls, curl_calls, ours_page, curl_page;
  for (int r = 0; r < rounds; ++r) {
    {
      Client ours(home, origin);
      auto t0 = Clock::now();
      for (const auto& [path, size] : kPageLoad) ours.get(origin + path);
      ours_page.push_back(ms_since(t0));
    }
    {
      Curl curl;
      auto t0 = Clock::now();
      for (const auto& [path, size] : kPageLoad) curl.get(origin + path);
      curl_page.push_back(ms_since(t0));
    }
    {
      Client ours(home, origin);
      auto t0 = Clock::now();
      for (int i = 0; i < 50; ++i) ours.get(origin + kCall.first);
      ours_calls.push_back(ms_since(t0));
    }
    {
      Curl curl;
      auto t0 = Clock::now();
      for (int i = 0; i < 50; ++i) curl.get(origin + kCall.first);
      curl_calls.push_back(ms_since(t0));
    }
  }
  if (relay) std::printf("connections opened: %d\n", relay->accepted.load());
  relay.reset();
  peer.stop();
  serving.join();
  std::filesystem::remove_all(home);

  struct Row {
    const char* name;
    double ours, curl;
  } rows[] = {{"50 procedure calls", median(ours_calls), median(curl_calls)},
              {"page load (4 requests)", median(ours_page), median(curl_page)}};
  std::printf("%-24s %10s %10s %10s\n", "medians", "ours ms", "curl ms", "ours/curl");
  for (const auto& r : rows) std::printf("%-24s %10.1f %10.1f %9.2fx\n", r.name, r.ours, r.curl, r.ours / r.curl);
  if (const char* out = std::getenv("HFX_BENCH_OUT")) {
    Json table = {{"build", std::getenv("HFX_BENCH_BUILD") ? std::getenv("HFX_BENCH_BUILD") : "build"},
                  {"columns", {"ours ms", "curl ms", "ours/curl"}},
                  {"rows", Json::array()}};
    for (const auto& r : rows) table["rows"].push_back({r.name, r.ours, r.curl, r.ours / r.curl});
    std::ofstream(out) << table.dump();
  }
  return 0;
}
