#pragma once
// Thread pools: the task pool runs command tasks (fixed size); the blocking pool runs file,
// process and git work and grows up to a cap so that long jobs never starve each other.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vornix {

class ThreadPool {
 public:
  // min_threads start at once; more are started (up to max_threads) while every thread is busy.
  // With a non-zero keep_idle, a thread beyond min_threads that has had no job for that long ends.
  ThreadPool(std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds keep_idle = std::chrono::milliseconds::zero());
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. Exceptions from jobs are caught and dropped (a job reports through its own means).
  void post(std::function<void()> job);

  // Queues a job and gives its result (or exception) as a future.
  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut;
  }

  // Stops taking jobs, finishes the queued ones and joins every thread.
  void shutdown();

 private:
  void start_thread_locked();
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;  // ended for idleness; joined by the next post or shutdown
  std::size_t idle_ = 0;
  std::size_t min_threads_;
  std::size_t max_threads_;
  std::chrono::milliseconds keep_idle_;
  bool stopping_ = false;
};

// Process-wide pools, made on first use.
ThreadPool& task_pool();
ThreadPool& blocking_pool();

// Runs f on a new detached thread with the given stack size (pthread attributes).
void spawn_thread(std::function<void()> f, std::size_t stack_bytes = 0);

}  // namespace vornix
