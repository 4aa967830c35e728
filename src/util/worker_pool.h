#pragma once
// A fixed set of threads for the loops over rays: each Run hands one job to every worker (the
// calling thread is worker 0) and returns when all of them have finished it. The threads live as
// long as the pool, so that a run of many chunks starts its threads once.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

class WorkerPool {
public:
  /// threads: the workers, the calling thread included (at least 1); fewer when the system cannot
  /// start that many (size() says how many).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  [[nodiscard]] int size() const { return int(threads_.size()) + 1; }
  /// Runs job(worker) on every worker, 0 on the calling thread; returns when all have returned.
  void Run(const std::function<void(int worker)>& job);
  /// Hands the items 0 .. count - 1 out to the workers one at a time, each as it comes free:
  /// item(worker, k) for every k; returns when all are done.
  void ForEach(std::size_t count, const std::function<void(int worker, std::size_t k)>& item);

private:
  void Loop(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  unsigned long generation_ = 0;
  int running_ = 0;
  bool quit_ = false;
};

} // namespace pelmora
