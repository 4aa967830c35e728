/*
 * Threads 1 to n-1 wait on start_ for a new generation, run the job that Run published, and report
 * on done_. Run itself runs worker 0 and waits for running_ to reach 0. Only one Run may be in
 * progress at a time, since job_ holds a single job.
 */
#include "util/worker_pool.h"

#include <atomic>
#include <system_error>

namespace pelmora {

WorkerPool::WorkerPool(int threads) {
  // A thread the system will not give leaves the pool smaller: the work is the same on fewer.
  try {
    for (int w = 1; w < threads; ++w)
      threads_.emplace_back(&WorkerPool::Loop, this, w);
  } catch (const std::system_error&) {
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void WorkerPool::Run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // job_ points at the caller's function, which stays valid because Run returns only after every
    // worker has finished it.
    job_ = &job;
    running_ = int(threads_.size());
    ++generation_;
  }
  start_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(int, std::size_t)>& item) {
  std::atomic<std::size_t> next{0};
  Run([&](int worker) {
    // Each worker takes the next unclaimed index until count is passed.
    for (std::size_t k = next++; k < count; k = next++)
      item(worker, k);
  });
}

void WorkerPool::Loop(int worker) {
  unsigned long seen = 0;
  for (;;) {
    const std::function<void(int)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(worker);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    done_.notify_one();
  }
}

} // namespace pelmora
