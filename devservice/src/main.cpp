// harbourfox-devservice [--listen HOST:PORT] [--db FILE] [--demo] [--token-ttl SECONDS] [--secret-file FILE]
#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <thread>
#include <iostream>
#include <sstream>

#include "server.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "harbourfox-devservice: " << problem << "\n"
            << "usage: harbourfox-devservice [--listen HOST:PORT] [--db FILE] [--demo] [--token-ttl SECONDS] "
               "[--secret-file FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devservice::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--listen") {
      if (!value(v)) return usage("--listen needs a value");
      auto hp = devservice::parse_listen(v);
      if (!hp) return usage(hp.error());
      options.host = hp->first;
      options.port = hp->second;
    } else if (arg == "--db") {
      if (!value(options.db_path)) return usage("--db needs a value");
    } else if (arg == "--token-ttl") {
      if (!value(v)) return usage("--token-ttl needs a value");
      try {
        std::size_t used = 0;
        long long ttl = std::stoll(v, &used);
        if (used != v.size() || ttl <= 0) throw std::invalid_argument(v);
        options.token_ttl_seconds = ttl;
      } catch (const std::exception&) {
        return usage("--token-ttl needs a positive number of seconds");
      }
    } else if (arg == "--secret-file") {
      if (!value(v)) return usage("--secret-file needs a value");
      std::ifstream in(v, std::ios::binary);
      if (!in) return usage("cannot read secret file " + v);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string secret = ss.str();
      while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
      if (secret.size() < 16) return usage("the secret in " + v + " must be at least 16 bytes");
      options.secret = secret;
    } else {
      return usage("unknown argument " + arg);
    }
  }

  auto service = devservice::Service::create(options);
  if (!service) {
    std::cerr << "harbourfox-devservice: " << service.error() << "\n";
    return 1;
  }
  auto port = (*service)->bind();
  if (!port) {
    std::cerr << "harbourfox-devservice: " << port.error() << "\n";
    return 1;
  }
  // Signals are taken by one waiting thread, so stopping never runs inside a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  devservice::Service* running = service->get();
  std::thread waiter([&stop_signals, running] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    running->stop();
  });
  waiter.detach();

  std::cout << "listening on http://" << options.host << ":" << *port << std::endl;
  running->run();
  return 0;
}
