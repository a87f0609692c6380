// The work pool's promise to the batches: results used in the order the items
// came, a failure raised at its own item, and few items held at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/WorkPool.h"

namespace quern {
namespace {

TEST(WorkPoolTest, ResultsAreUsedInOrderWithFewItemsHeld) {
  for (const int workers : {1, 2, 4}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    std::atomic<int> held{0};
    int most_held = 0;
    std::vector<std::size_t> used;
    InOrder<std::size_t>(
        workers, 200,
        [&](std::size_t i) -> std::function<std::size_t()> {
          most_held = std::max(most_held, ++held);
          // Later items finish first where they can.
          return [i] {
            volatile std::size_t spin = (200 - i) * 1000;
            while (spin > 0) spin = spin - 1;
            return i * 3;
          };
        },
        [&](std::size_t i, std::size_t result) {
          --held;
          EXPECT_EQ(result, i * 3);
          used.push_back(i);
        });
    ASSERT_EQ(used.size(), 200u);
    for (std::size_t i = 0; i < used.size(); ++i) EXPECT_EQ(used[i], i);
    EXPECT_LE(most_held, std::max(1, 2 * workers));
  }
}

// The one worker of pool kept busy by a job until Release, which answers
// the job's 1: what is queued meanwhile finds no free worker.
class HeldWorker {
 public:
  explicit HeldWorker(TWorkPool& pool) : pool_(pool) {
    std::promise<void> started;
    held_ = pool_.Run<int>([&started, released = released_] {
      started.set_value();
      released.wait();
      return 1;
    });
    started.get_future().wait();
  }

  int Release() {
    release_.set_value();
    return pool_.Await(held_);
  }

 private:
  TWorkPool& pool_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::future<int> held_;
};

// A caller waiting for a result runs the jobs no worker has begun: with the
// one worker held up, the second job still gets done, here.
TEST(WorkPoolTest, AWaitingCallerRunsTheJobsNoWorkerHasBegun) {
  TWorkPool pool(1);
  HeldWorker held(pool);
  std::future<std::thread::id> second =
      pool.Run<std::thread::id>([] { return std::this_thread::get_id(); });
  EXPECT_EQ(pool.Await(second), std::this_thread::get_id());
  EXPECT_EQ(held.Release(), 1);
}

// Work queued for an idle worker is never taken up by a caller that waits,
// and a pool without workers drops it.
TEST(WorkPoolTest, WorkForAnIdleWorkerIsLeftToTheWorkers) {
  std::promise<std::thread::id> idle_ran;
  {
    TWorkPool pool(1);
    HeldWorker held(pool);
    pool.RunWhenIdle([&idle_ran] { idle_ran.set_value(std::this_thread::get_id()); });
    std::future<int> second = pool.Run<int>([] { return 2; });
    EXPECT_EQ(pool.Await(second), 2);
    EXPECT_EQ(held.Release(), 1);
    EXPECT_NE(idle_ran.get_future().get(), std::this_thread::get_id());
  }
  bool ran = false;
  {
    TWorkPool none(0);
    none.RunWhenIdle([&ran] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TEST(WorkPoolTest, AFailingJobIsRaisedWhereItsResultWouldBeUsed) {
  for (const int workers : {1, 3}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    std::vector<std::size_t> used;
    std::size_t gathered = 0;
    EXPECT_THROW(InOrder<std::size_t>(
                     workers, 50,
                     [&](std::size_t i) -> std::function<std::size_t()> {
                       gathered = i + 1;
                       return [i]() -> std::size_t {
                         if (i == 7) throw std::runtime_error("item 7");
                         return i;
                       };
                     },
                     [&](std::size_t i, std::size_t) { used.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(used, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    // Nothing past the few in flight was gathered.
    EXPECT_LE(gathered, 8u + 2u * static_cast<std::size_t>(workers));
  }
}

// Threads cost more to start than a small batch's items take: a batch of
// fewer items than workers starts no more threads than it has items, and
// one item runs on the caller's own thread.
TEST(WorkPoolTest, NoMoreThreadsStartThanThereAreItems) {
  for (const std::size_t items : {1, 2, 3}) {
    SCOPED_TRACE("items " + std::to_string(items));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    InOrder<int>(
        8, items,
        [&](std::size_t) -> std::function<int()> {
          return [&] {
            const std::lock_guard<std::mutex> hold(mutex);
            threads.insert(std::this_thread::get_id());
            return 0;
          };
        },
        [](std::size_t, int) {});
    EXPECT_LE(threads.size(), items);
    if (items == 1) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

}  // namespace
}  // namespace quern
