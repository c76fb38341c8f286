/*
 * Starts the desktop host. It registers the native services on a shell builder, builds the
 * application context on its own thread with an 8 MiB stack, then builds the shell from both and
 * runs its loop. run_with takes thread creation, the context builder and the shell builder from
 * StartSteps, so each failing step can be driven separately. A failure in any of these steps
 * prints to stderr and ends the process with status 101, except out of memory, which aborts.
 */
#include "run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "shell/bridge.hpp"
#include "working_dirs.hpp"

namespace harbourfox_desktop_lib {

namespace {

// Carries the input and the result between run_with and the context thread. result stays empty
// when the builder throws, and run_with treats that as failure after the join.
struct ContextJob {
  const shell::WebFileTable* web_files;
  shell::ApplicationContext (*build)(const shell::WebFileTable&);
  std::optional<shell::ApplicationContext> result;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), detail::kContextThreadName);
  try {
    job->result.emplace(job->build(*job->web_files));
  } catch (const std::bad_alloc&) {
    // Out of memory aborts instead of being reported as a failed build.
    std::abort();
  } catch (const std::exception& e) {
    // Other exceptions are reported and swallowed, which leaves result empty.
    std::fprintf(stderr, "thread '%s' failed: %s\n", detail::kContextThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", detail::kContextThreadName);
  }
  return nullptr;
}

[[noreturn]] void fatal_on_main(const char* message, const char* cause) {
  std::fprintf(stderr, "thread 'main' failed: %s: %s\n", message, cause);
  // _Exit skips destructors and buffered-stream flushing, so stderr is flushed first.
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

namespace run {

std::vector<std::unique_ptr<shell::Service>> native_services() {
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(shell::make_opener_service(&is_working_directory));
  services.push_back(shell::make_fs_service());
  services.push_back(shell::make_store_service());
  services.push_back(shell::make_http_service());
  services.push_back(shell::make_dialog_service());
  return services;
}

}  // namespace run

namespace detail {

void run_with(const StartSteps& steps) {
  shell::Builder builder;
  // A service whose thread cannot start (the store's saver) fails here.
  try {
    // Services are moved into the builder in the order native_services returns them. Any exception
    // thrown while creating or registering them ends the process here.
    for (auto& service : run::native_services()) builder.plugin(std::move(service));
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& e) {
    fatal_on_main("error while registering the native services", e.what());
  }

  // job lives in this frame, and the thread is joined before job is read or destroyed.
  ContextJob job{&generated::kWebFileTable, steps.build_context, std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  // If setting the stack size fails, no thread is created, and err carries that failure to the
  // same fatal message.
  if (err == 0) err = steps.create_thread(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // The message gives the strerror text followed by the numeric code.
    const std::string cause = std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
    fatal_on_main("unable to create thread with 8MiB stack", cause.c_str());
  }
  // After the join, the thread's write to job.result is visible here.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }

  // Starts as a failure so that no default Shell is needed; every path below assigns it before the
  // check.
  shell::Result<std::unique_ptr<shell::Shell>> shell = shell::fail("");
  // A thread that cannot start (the shell's workers) throws rather than answers.
  try {
    shell = steps.build_shell(std::move(builder), std::move(*job.result));
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& e) {
    shell = shell::fail(e.what());
  }
  if (!shell) fatal_on_main("error while running harbourFox application", shell.error().c_str());
  const int status = (*shell)->run();
  // Tearing the shell down joins its workers, so saves started by the exit
  // notice finish before the process ends.
  shell->reset();
  // Unlike the _Exit on failure paths, std::exit runs static destructors and flushes streams. The
  // status is whatever the shell's loop returned.
  std::exit(status);
}

}  // namespace detail

namespace run {
void run() { detail::run_with(detail::StartSteps{}); }
}  // namespace run

}  // namespace harbourfox_desktop_lib
