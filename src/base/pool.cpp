/*
 * Runs queued jobs on threads that are started on demand. A post queues the job under the mutex,
 * starts a thread if too few are waiting, and wakes one; each worker loops between waiting, taking
 * the front job and running it unlocked. The mutex guards the queue, the thread lists, the idle
 * count and the stop flag. Detached threads with a chosen stack size take a separate path through
 * pthreads.
 */
#include "base/pool.hpp"

#include <pthread.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace vornix {

namespace {
void* run_boxed(void* arg) {
  // Takes ownership of the boxed function, so it is freed when the thread ends.
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
  try {
    (*f)();
  } catch (...) {
  }
  return nullptr;
}

pthread_t start_pthread(std::function<void()> f, std::size_t stack_bytes, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* boxed = new std::function<void()>(std::move(f));
  pthread_t t{};
  if (pthread_create(&t, &attr, run_boxed, boxed) != 0) {
    // No thread was started to take the box over, so it is freed here.
    delete boxed;
    pthread_attr_destroy(&attr);
    throw std::system_error(errno, std::generic_category(), "pthread_create");
  }
  pthread_attr_destroy(&attr);
  return t;
}
}  // namespace

void spawn_thread(std::function<void()> f, std::size_t stack_bytes) { start_pthread(std::move(f), stack_bytes, true); }

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds keep_idle)
    : min_threads_(min_threads), max_threads_(max_threads < 1 ? 1 : max_threads), keep_idle_(keep_idle) {
  // Held while the list is filled, since a started worker reads threads_ as soon as it gets the
  // mutex.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads && i < max_threads_; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::start_thread_locked() { threads_.emplace_back([this] { worker(); }); }

void ThreadPool::post(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    // The job is dropped unrun; a future from submit() then reports a broken promise.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // A notified thread counts as idle until it has the mutex again, so the whole queue is
    // compared: with two idle and a third job queued, 2 < 3 starts another.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) start_thread_locked();
    cv_.notify_one();
    ended.swap(ended_);
  }
  // Joined after unlocking, so that waiting for a thread to finish exiting holds up nobody else.
  for (auto& t : ended) t.join();
}

void ThreadPool::worker() {
  std::unique_lock lock(mutex_);
  const auto has_work = [this] { return stopping_ || !jobs_.empty(); };
  for (;;) {
    ++idle_;
    bool woken = true;
    // Only a thread that may end keeps time: one within the floor sleeps until there is work, so
    // that an idle pool never wakes.
    if (keep_idle_.count() > 0 && threads_.size() > min_threads_) woken = cv_.wait_for(lock, keep_idle_, has_work);
    else cv_.wait(lock, has_work);
    --idle_;
    if (!woken) {
      // Others may have ended during the wait; at the floor this thread stays and next waits
      // without a time limit.
      if (threads_.size() <= min_threads_) continue;
      // Idle beyond the pool's floor: end, leaving the handle to be joined by whoever comes next.
      const auto self = std::this_thread::get_id();
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() == self) {
          // The handle is moved out before the erase, because destroying a joinable std::thread
          // terminates the program.
          ended_.push_back(std::move(*it));
          threads_.erase(it);
          break;
        }
      }
      return;
    }
    if (jobs_.empty()) return;  // stopping and drained
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    lock.lock();
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    for (auto& t : ended_) threads.push_back(std::move(t));
    ended_.clear();
  }
  cv_.notify_all();
  // A job that calls this runs on one of these threads, which cannot join itself and is detached
  // instead.
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

ThreadPool& task_pool() {
  // Never deleted, so no destructor waits for jobs at exit. hardware_concurrency() may be 0, which
  // still gives four threads.
  static auto* pool = new ThreadPool(2, std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

ThreadPool& blocking_pool() {
  static auto* pool = new ThreadPool(1, 512);
  return *pool;
}

}  // namespace vornix
