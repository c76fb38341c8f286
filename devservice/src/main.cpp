// harbourfox-devservice [--listen HOST:PORT] [--db FILE] [--demo] [--token-ttl SECONDS] [--secret-file FILE]
#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "server.hpp"

namespace {

// Status 2 marks a bad command line, distinct from the 1 that main returns when the service cannot
// start.
int usage(const std::string& problem) {
  std::cerr << "harbourfox-devservice: " << problem << "\n"
            << "usage: harbourfox-devservice [--listen HOST:PORT] [--db FILE] [--demo] [--token-ttl SECONDS] "
               "[--secret-file FILE]\n";
  return 2;
}

// std::stoll throws on text with no number or out of range. The used count rejects trailing text,
// so "60s" fails, and zero or negatives fail as well.
shell::Result<std::int64_t> parse_ttl(const std::string& v) {
  try {
    std::size_t used = 0;
    long long ttl = std::stoll(v, &used);
    if (used == v.size() && ttl > 0) return static_cast<std::int64_t>(ttl);
  } catch (const std::exception&) {
  }
  return shell::fail("--token-ttl needs a positive number of seconds");
}

shell::Result<std::string> read_secret(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return shell::fail("cannot read secret file " + file);
  std::stringstream ss;
  ss << in.rdbuf();
  // Only trailing line breaks are then removed, so a file ending in a newline gives the same
  // secret as one without; other whitespace stays part of it.
  std::string secret = ss.str();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.size() < 16) return shell::fail("the secret in " + file + " must be at least 16 bytes");
  return secret;
}

// The options of the command line, or what is wrong with it.
shell::Result<devservice::DevServiceOptions> parse_options(int argc, char** argv) {
  devservice::DevServiceOptions options;
  // Every option except --demo takes the next argument as its value, and a repeated option
  // overrides the earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo") {
      options.demo = true;
      continue;
    }
    if (arg != "--listen" && arg != "--db" && arg != "--token-ttl" && arg != "--secret-file")
      return shell::fail("unknown argument " + arg);
    if (i + 1 >= argc) return shell::fail(arg + " needs a value");
    std::string v = argv[++i];
    if (arg == "--listen") {
      auto hp = devservice::parse_listen(v);
      if (!hp) return shell::fail(hp.error());
      options.host = hp->first;
      options.port = hp->second;
    } else if (arg == "--db") {
      options.db_path = v;
    } else if (arg == "--token-ttl") {
      auto ttl = parse_ttl(v);
      if (!ttl) return shell::fail(ttl.error());
      options.token_ttl_seconds = *ttl;
    } else {
      auto secret = read_secret(v);
      if (!secret) return shell::fail(secret.error());
      options.secret = *secret;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse_options(argc, argv);
  // With no arguments, every option keeps the default that DevServiceOptions sets.
  if (!parsed) return usage(parsed.error());
  const devservice::DevServiceOptions& options = *parsed;
  auto service = devservice::DevService::create(options);
  if (!service) {
    std::cerr << "harbourfox-devservice: " << service.error() << "\n";
    return 1;
  }
  // Binding first makes the port printed below the one actually bound. A port in use ends the
  // program before the signal thread starts.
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
  // Blocked in this thread before any other is created, so threads created afterwards inherit the
  // mask and SIGINT or SIGTERM stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  devservice::DevService* running = service->get();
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
