#pragma once
// Thread starts of tasks::RunAll / RunEach fail after `allowed` of them, as
// on a system out of threads, for the object's life.

#include <atomic>
#include <system_error>

#include "tasks/tasks.h"

namespace dravik::testing {

class ShortOfThreads {
 public:
  explicit ShortOfThreads(int allowed = 0) : left_(allowed) {
    tasks::testing::SetBeforeThreadStart([this] {
      if (left_.fetch_sub(1) <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
  }
  ~ShortOfThreads() { tasks::testing::SetBeforeThreadStart(nullptr); }
  ShortOfThreads(const ShortOfThreads&) = delete;
  ShortOfThreads& operator=(const ShortOfThreads&) = delete;

  // Whether a start was refused.
  bool Refused() const { return left_.load() < 0; }

 private:
  std::atomic<int> left_;
};

}  // namespace dravik::testing
