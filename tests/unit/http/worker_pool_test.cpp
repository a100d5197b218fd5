#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dravik::http {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Tasks that hold their worker until released.
class Gate {
 public:
  void Hold() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(WorkerPool, ABurstsWorkersAreParkedForTheNextAndGivenBackWhenIdle) {
  // Kept workers stay 1 s, the rest of a burst 50 ms. Like the server's own,
  // the pool lives as long as the process (its spawner threads never end).
  static WorkerPool* shared = new WorkerPool(1s, 2, 50ms);
  WorkerPool& pool = *shared;
  Gate first;
  for (int i = 0; i < 6; ++i) pool.Submit([&first] { first.Hold(); });
  ASSERT_TRUE(WaitUntil([&] { return pool.Busy() == 6; }));
  EXPECT_EQ(pool.Workers(), 6u);
  first.Open();
  // The surplus leaves soon; the kept two stay parked.
  ASSERT_TRUE(WaitUntil([&] { return pool.Busy() == 0 && pool.Workers() == 2; }, 900ms));

  // The next burst of two runs on the parked workers: no thread is made.
  Gate second;
  for (int i = 0; i < 2; ++i) pool.Submit([&second] { second.Hold(); });
  ASSERT_TRUE(WaitUntil([&] { return pool.Busy() == 2; }));
  EXPECT_EQ(pool.Workers(), 2u);
  second.Open();

  // After their own idle time the kept workers end too.
  EXPECT_TRUE(WaitUntil([&] { return pool.Workers() == 0; }));
}

}  // namespace
}  // namespace dravik::http
