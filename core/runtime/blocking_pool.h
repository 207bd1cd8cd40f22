#pragma once
// A pool of threads for blocking work (model requests, PDF rendering). Jobs
// may block for tens of seconds, so the pool grows up to `max_threads` when
// every worker is busy, rather than queueing behind a slow request.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 16);
  ~BlockingPool();  // finishes queued jobs, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job. Jobs must not throw; the dispatcher wraps bodies.
  void submit(std::function<void()> job);

  // Blocks until no job is queued or running.
  void wait_idle();

 private:
  void worker_loop();

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace velmora
