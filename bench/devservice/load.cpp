// Load bench of the development service: latency of one caller on a kept-alive
// connection and on fresh connections, then 16 callers sharing 10,000 batched requests,
// and 16 callers while 16 other clients hold kept-alive connections open without calling;
// last, what the service's resident size grows by while it refuses a chunked body four
// times its limit.
//
//   load SERVICE_BINARY EMAIL PASSWORD
//
// Starts the binary on a free loopback port with a fresh demo database, signs in and
// prints one table row per scenario. Callers set TCP_NODELAY, as the product's HTTP
// client does, so the figures show the service's side of each exchange.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  std::vector<double> ms;  // one latency per request
  double seconds = 0;
  int failures = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string field(const std::string& body, const std::string& name) {
  auto at = body.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return body.substr(at, body.find('"', at) - at);
}

std::string percent_encode(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class Bench {
 public:
  Bench(int port, std::string token, std::string target)
      : port_(port), token_(std::move(token)), target_(std::move(target)) {}

  // `callers` threads share `requests`; each caller keeps one connection or opens one per request.
  Figures run(int callers, int requests, bool keep_alive) const {
    std::vector<Figures> per(callers);
    std::atomic<int> next{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", port_);
        client.set_tcp_nodelay(true);
        client.set_keep_alive(keep_alive);
        client.set_read_timeout(30, 0);
        httplib::Headers auth{{"Authorization", "Bearer " + token_}};
        while (next.fetch_add(1) < requests) {
          auto t0 = Clock::now();
          auto r = client.Get(target_.c_str(), auth);
          per[c].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (!r || r->status != 200) ++per[c].failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    Figures all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& f : per) {
      all.ms.insert(all.ms.end(), f.ms.begin(), f.ms.end());
      all.failures += f.failures;
    }
    return all;
  }

  // As run(), while `idle` other clients hold kept-alive connections they do not use: each
  // made one call and then waits, as a client keeps its connections open between calls.
  Figures run_beside_idle(int idle, int callers, int requests) const {
    std::vector<std::unique_ptr<httplib::Client>> held(idle);
    std::vector<std::thread> opening;
    for (int i = 0; i < idle; ++i)
      opening.emplace_back([&, i] {
        held[i] = std::make_unique<httplib::Client>("127.0.0.1", port_);
        held[i]->set_tcp_nodelay(true);
        held[i]->set_keep_alive(true);
        held[i]->set_read_timeout(30, 0);
        held[i]->Get(target_.c_str(), httplib::Headers{{"Authorization", "Bearer " + token_}});
      });
    for (auto& t : opening) t.join();
    return run(callers, requests, true);
  }

 private:
  int port_;
  std::string token_, target_;
};

// name, p50, p99, req/s, failed: the table that HFX_BENCH_OUT receives.
std::vector<std::vector<std::string>> g_rows;

void row(const char* name, const Figures& f) {
  char line[256];
  std::snprintf(line, sizeof line, "[\"%s\", %.3f, %.3f, %.3f, %.1f, %d]", name, percentile(f.ms, 0.5),
                percentile(f.ms, 0.99), percentile(f.ms, 1.0), static_cast<double>(f.ms.size()) / f.seconds,
                f.failures);
  g_rows.push_back({line});
  std::printf("| %-42s | %7zu | %8.2f | %8.2f | %8.2f | %8.0f | %d |\n", name, f.ms.size(), percentile(f.ms, 0.5),
              percentile(f.ms, 0.99), percentile(f.ms, 1.0), static_cast<double>(f.ms.size()) / f.seconds, f.failures);
  std::fflush(stdout);
}

// Peak resident size of a process in KiB, from the kernel's high-water mark.
long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Sends `offered` bytes of a chunked body on one connection until the service stops taking
// them, and reads its answer: the status (0 when none came) and the bytes it took.
std::pair<int, std::size_t> send_chunked(int port, const std::string& token, std::size_t offered) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {0, 0};
  auto put = [fd](const std::string& bytes) {
    for (std::size_t off = 0; off < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  };
  put("POST /api/trpc/component.checkout?batch=1 HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\nAuthorization: Bearer " +
      token + "\r\n\r\n");
  std::atomic<std::size_t> sent{0};
  std::thread sender([&] {
    char size[32];
    std::snprintf(size, sizeof size, "%x\r\n", 64 * 1024);
    const std::string piece = size + std::string(64 * 1024, ' ') + "\r\n";
    while (sent < offered && put(piece)) sent += piece.size();
    if (sent >= offered) put("0\r\n\r\n");
  });
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 120000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return {got.size() > 12 ? std::stoi(got.substr(9, 3)) : 0, sent.load()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: load SERVICE_BINARY EMAIL PASSWORD\n";
    return 2;
  }
  auto dir = fs::temp_directory_path() / ("devservice-load-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int out[2];
  if (::pipe(out) != 0) return 1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);  // the request log would dominate the figures' noise
    std::string db = (dir / "load.sqlite3").string();
    ::execl(argv[1], argv[1], "--listen", "127.0.0.1:0", "--db", db.c_str(), "--demo", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  if (line.rfind("listening on", 0) != 0) {
    std::cerr << "the service did not start: " << line << "\n";
    return 1;
  }
  int port = std::stoi(line.substr(line.rfind(':') + 1));

  httplib::Client setup("127.0.0.1", port);
  std::string credentials = std::string("{\"email\":\"") + argv[2] + "\",\"password\":\"" + argv[3] + "\"}";
  auto login = setup.Post("/api/auth/desktop-login", credentials, "application/json");
  if (!login || login->status != 200) {
    std::cerr << "sign-in failed\n";
    return 1;
  }
  std::string token = field(login->body, "token");
  httplib::Headers auth{{"Authorization", "Bearer " + token}};
  auto machines = setup.Get("/api/trpc/catalog.listMachines", auth);
  std::string machine = machines ? field(machines->body, "id") : "";
  if (machine.empty()) {
    std::cerr << "no demo machine\n";
    return 1;
  }
  // The batch a machine page opens with: the machine and its active change requests.
  std::string input = "{\"0\":{\"json\":{\"id\":\"" + machine + "\"}},\"1\":{\"json\":{\"machineId\":\"" + machine +
                      "\",\"activeOnly\":true}}}";
  Bench bench(port, token, "/api/trpc/catalog.getMachine,cr.listByMachine?batch=1&input=" + percent_encode(input));
  bench.run(4, 200, true);  // warm-up

  std::printf("| %-42s | %7s | %8s | %8s | %8s | %8s | %s |\n", "scenario", "requests", "p50 ms", "p99 ms", "max ms",
              "req/s", "failed");
  std::printf("|%s|---:|---:|---:|---:|---:|---:|\n", std::string(44, '-').c_str());
  row("1 caller, kept-alive connection", bench.run(1, 300, true));
  row("1 caller, fresh connection per request", bench.run(1, 300, false));
  row("16 callers, kept-alive connections", bench.run(16, 10000, true));
  row("16 callers, fresh connection per request", bench.run(16, 10000, false));
  row("16 callers beside 16 idle kept-alive ones", bench.run_beside_idle(16, 16, 400));
  // A kept-alive call saves a connection's set-up: a stall per call (such as a delayed
  // acknowledgement) shows as a ratio many times 1.
  const double kept = percentile(bench.run(1, 300, true).ms, 0.5), fresh = percentile(bench.run(1, 300, false).ms, 0.5);
  std::printf("\n1 caller, p50 kept-alive / fresh: %.2f (kept-alive %.2f ms, fresh %.2f ms; at most 2 wanted)\n",
              kept / fresh, kept, fresh);

  // The service's limit is 64 MiB; it answers 413 at the limit and drops at most twice the
  // limit after the answer, so its resident size grows by a few times the limit at most
  // (6 times wanted: the limit, the socket buffers and what is dropped).
  const std::size_t limit = 64u * 1024 * 1024;
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // the peak restarts from here
  const long before = peak_rss_kb(pid);
  auto [status, taken] = send_chunked(port, token, 4 * limit);
  const double grew = static_cast<double>(peak_rss_kb(pid) - before) / 1024;
  std::printf(
      "chunked body of %zu MiB: status %d, %.0f MiB taken, peak resident size +%.1f MiB "
      "(%.2f times the %zu MiB limit; at most 6 wanted)\n",
      4 * limit >> 20, status, static_cast<double>(taken) / (1 << 20), grew, grew / (limit >> 20), limit >> 20);

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  if (const char* out = std::getenv("HFX_BENCH_OUT")) {
    std::string rows;
    for (const auto& r : g_rows) rows += (rows.empty() ? "" : ", ") + r[0];
    const char* build = std::getenv("HFX_BENCH_BUILD");
    std::ofstream(out) << "{\"build\": \"" << (build ? build : argv[1])
                       << "\", \"columns\": [\"p50 ms\", \"p99 ms\", \"max ms\", \"req/s\", \"failed\"], \"rows\": ["
                       << rows << "]}";
  }
  return 0;
}
