// Load bench of the development service: latency of one caller on a kept-alive
// connection and on fresh connections, then 16 callers sharing 10,000 batched requests,
// and 16 callers while 16 other clients hold kept-alive connections open without calling.
//
//   load SERVICE_BINARY EMAIL PASSWORD
//
// Starts the binary on a free loopback port with a fresh demo database, signs in and
// prints one table row per scenario. Callers set TCP_NODELAY, as the product's HTTP
// client does, so the figures show the service's side of each exchange.
#include <httplib.h>
#include <signal.h>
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
  Bench(int port, std::string token, std::string target) : port_(port), token_(std::move(token)), target_(std::move(target)) {}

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
                percentile(f.ms, 0.99), percentile(f.ms, 1.0), static_cast<double>(f.ms.size()) / f.seconds, f.failures);
  g_rows.push_back({line});
  std::printf("| %-42s | %7zu | %8.2f | %8.2f | %8.2f | %8.0f | %d |\n", name, f.ms.size(), percentile(f.ms, 0.5),
              percentile(f.ms, 0.99), percentile(f.ms, 1.0), static_cast<double>(f.ms.size()) / f.seconds, f.failures);
  std::fflush(stdout);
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

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  if (const char* out = std::getenv("HFX_BENCH_OUT")) {
    std::string rows;
    for (const auto& r : g_rows) rows += (rows.empty() ? "" : ", ") + r[0];
    const char* build = std::getenv("HFX_BENCH_BUILD");
    std::ofstream(out) << "{\"build\": \"" << (build ? build : argv[1])
                       << "\", \"columns\": [\"p50 ms\", \"p99 ms\", \"max ms\", \"req/s\", \"failed\"], \"rows\": [" << rows << "]}";
  }
  return 0;
}
