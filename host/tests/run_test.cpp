// Start-up failures end the process with status 101 and their messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "lib/run.hpp"

namespace {

using harbourfox_desktop_lib::detail::run_with;
using harbourfox_desktop_lib::detail::StartSteps;

// Fails every thread creation with EAGAIN, which the expected message reports as errno 11.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// Throws so that start-up meets a failure while the context is being built.
shell::ApplicationContext failing_context(const shell::WebFileTable&) {
  throw std::runtime_error("invalid development server address");
}

shell::Result<std::unique_ptr<shell::Shell>> failing_shell(shell::Builder&&, shell::ApplicationContext) {
  return shell::fail("cannot open the cookie file");
}

// Written by `record_stack` and read by `report_stack`, both inside the same child process of the
// death test.
std::size_t observed_stack = 0;
// Records the requested stack size, then really creates the thread so that start-up reaches the
// shell step.
int record_stack(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  pthread_attr_getstacksize(attr, &observed_stack);
  return pthread_create(t, attr, fn, arg);
}

// Reports the size through the failure text, since the death test can only check the exit code and
// the printed output.
shell::Result<std::unique_ptr<shell::Shell>> report_stack(shell::Builder&&, shell::ApplicationContext) {
  return shell::fail("stack " + std::to_string(observed_stack));
}

// The context thread exists while start-up runs: re-execute the binary
// instead of forking a threaded process.
class StartUpDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartUpDeathTest, ThreadThatCannotStart) {
  StartSteps steps;
  steps.create_thread = &refuse_thread;
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(run_with(steps), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(errno 11\\)");
}

TEST_F(StartUpDeathTest, ContextThatFailsToBuild) {
  StartSteps steps;
  steps.build_context = &failing_context;
  EXPECT_EXIT(run_with(steps), ::testing::ExitedWithCode(101),
              "thread 'build-context' failed: invalid development server address\n"
              "the generated application context failed during its creation\n");
}

TEST_F(StartUpDeathTest, ShellThatFailsToBuild) {
  StartSteps steps;
  steps.build_shell = &failing_shell;
  EXPECT_EXIT(run_with(steps), ::testing::ExitedWithCode(101),
              "error while running harbourFox application: cannot open the cookie file");
}

TEST_F(StartUpDeathTest, ContextThreadGetsExactlyEightMebibytes) {
  StartSteps steps;
  steps.create_thread = &record_stack;
  steps.build_shell = &report_stack;
  // 8388608 is 8 × 1024 × 1024 bytes.
  EXPECT_EXIT(run_with(steps), ::testing::ExitedWithCode(101), "stack 8388608");
}

}  // namespace
