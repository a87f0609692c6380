/*
 * Workers sleep on one condition variable and take jobs from two queues; one mutex guards both
 * queues and the stop flag. Jobs run with that mutex released, so they can overlap and queue
 * further jobs.
 */
#include "support/WorkPool.h"

namespace quern {

TWorkPool::TWorkPool(int threads) {
  if (threads <= 0) return;
  threads_.reserve(static_cast<std::size_t>(threads));
  try {
    for (int i = 0; i < threads; ++i) {
      threads_.push_back(std::make_unique<os::Thread>([this] { Work(); }));
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the workers already started are let go
    // here.
    Stop();
    throw;
  }
}

TWorkPool::~TWorkPool() { Stop(); }

void TWorkPool::Stop() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    // Destroying a job from Run unbegun breaks its promise: a future still held raises
    // std::future_error.
    jobs_.clear();
    idle_jobs_.clear();
  }
  wake_.notify_all();
  threads_.clear();
}

void TWorkPool::Queue(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TWorkPool::RunWhenIdle(std::function<void()> job) {
  if (threads_.empty()) return;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    idle_jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool TWorkPool::RunQueuedHere() {
  std::function<void()> job;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  job();
  return true;
}

void TWorkPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty() || !idle_jobs_.empty(); });
      if (stopping_) return;
      // The wait ended without stopping_, so one queue has a job and front() is valid; idle jobs
      // go only when jobs_ is empty.
      std::deque<std::function<void()>>& from = jobs_.empty() ? idle_jobs_ : jobs_;
      job = std::move(from.front());
      from.pop_front();
    }
    job();
  }
}

}  // namespace quern
