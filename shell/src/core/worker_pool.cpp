#include "core/worker_pool.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

namespace shell {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    // The threads already started must be joined before the failure leaves,
    // or their destruction ends the process.
    stop();
    throw std::system_error(e.code(), "unable to start the shell's worker threads");
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task that throws must not take the process down with it: services
    // settle their responders themselves, this only keeps the thread alive.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker task failed: %s\n", e.what());
    } catch (...) {
      std::fputs("worker task failed\n", stderr);
    }
  }
}

}  // namespace shell
