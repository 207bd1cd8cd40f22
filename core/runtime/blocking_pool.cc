/*
 * A growing thread pool sharing one mutex. submit appends a job and starts a new worker only when
 * queued jobs outnumber idle workers and the cap allows. Workers take jobs first in, first out,
 * run them with the lock released, and notify `idle_` once the queue is empty and nothing runs.
 * The destructor sets `stopping_` and wakes every worker; workers keep taking jobs until the queue
 * is empty, and only then return and are joined.
 */
#include "core/runtime/blocking_pool.h"

#include "core/runtime/thread.h"

namespace velmora {

// A cap of zero is raised to one, so a submitted job always gets a worker.
BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_workers_ < queue_.size() && workers_.size() < max_threads_) {
    workers_.push_back(spawn_thread([this] { worker_loop(); }));
  }
  work_ready_.notify_one();
}

void BlockingPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    // Reached only once `stopping_` is set, so jobs still queued at shutdown are run before any
    // worker leaves.
    if (queue_.empty()) return;  // stopping and nothing left
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace velmora
