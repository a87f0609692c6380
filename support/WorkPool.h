// A few worker threads for the batches of the quernpack command: the caller
// gathers each item's input in order, a worker does the work (deflating or
// inflating it), and the caller uses the results in the same order. Only a
// bounded number of items is between gathering and use at any time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Os.h"

namespace quern {

class TWorkPool {
 public:
  // Starts threads threads; none for threads <= 0.
  explicit TWorkPool(int threads);
  // Drops the jobs no worker has begun and waits for those under way.
  ~TWorkPool();
  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

  int Workers() const { return static_cast<int>(threads_.size()); }
  // Queues job for the next free worker; without workers it runs at once,
  // here. What job answers or raises comes out of the future.
  template <typename Result>
  std::future<Result> Run(std::function<Result()> job) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    if (threads_.empty()) {
      (*task)();
    } else {
      Queue([task] { (*task)(); });
    }
    return result;
  }
  // Queues job for the next worker that has no other job: work worth doing
  // where a thread is free but that nobody waits for (Await leaves it to the
  // workers). Without workers it is dropped.
  void RunWhenIdle(std::function<void()> job);
  // What result holds once its job is done, raised where the job raised;
  // meanwhile the jobs no worker has begun yet are run here, oldest first,
  // so that the calling thread works rather than waits.
  template <typename Result>
  Result Await(std::future<Result>& result) {
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           RunQueuedHere()) {
    }
    return result.get();
  }

 private:
  void Queue(std::function<void()> job);
  // Runs the oldest job no worker has begun on the calling thread; false
  // where there is none.
  bool RunQueuedHere();
  void Work();
  // Lets the workers go and waits for them.
  void Stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> idle_jobs_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<os::Thread>> threads_;
};

// Runs count items through workers threads: gather(i), on the calling thread
// and in order, answers the job of item i (which holds its input); the job
// runs on one of workers - 1 threads started for it, or on the calling thread
// while it waits for a result; use(i, result), on the calling thread, takes
// its result, in order again. At most twice workers items are gathered and
// not yet used, so memory stays within that many items' inputs and results.
// No more threads start than there are items; with workers <= 1 none: each
// item is gathered, worked and used before the next. A failure of gather or
// use, or of a job (raised where use would take its result), ends the run
// and passes on; the jobs not begun are dropped.
template <typename Result>
void InOrder(int workers, std::size_t count,
             const std::function<std::function<Result()>(std::size_t)>& gather,
             const std::function<void(std::size_t, Result)>& use) {
  std::deque<std::future<Result>> pending;
  // Declared after the futures: it goes first, waiting for any job still
  // running, before what the jobs refer to goes.
  TWorkPool pool(static_cast<int>(std::min(count, static_cast<std::size_t>(std::max(workers, 1)))) - 1);
  const std::size_t in_flight = pool.Workers() > 0 ? 2 * static_cast<std::size_t>(workers) : 0;
  std::size_t next = 0;
  for (std::size_t done = 0; done < count; ++done) {
    while (next < count && (next == done || next - done < in_flight)) {
      pending.push_back(pool.Run<Result>(gather(next)));
      ++next;
    }
    std::future<Result> result = std::move(pending.front());
    pending.pop_front();
    use(done, pool.Await(result));
  }
}

}  // namespace quern
