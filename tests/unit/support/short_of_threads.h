#pragma once
// Thread starts of tasks::RunAll / RunEach fail after `allowed` of them, as
// on a system out of threads, for the object's life.

#include <atomic>
#include <memory>
#include <system_error>

#include "tasks/tasks.h"

namespace dravik::testing {

class ShortOfThreads {
 public:
  explicit ShortOfThreads(int allowed = 0) : allowed_(allowed), left_(std::make_shared<std::atomic<int>>(allowed)) {
    // The hook holds the count itself: a thread that asks for another after
    // this object is gone touches nothing freed.
    tasks::testing::SetBeforeThreadStart([left = left_] {
      if (left->fetch_sub(1) <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
  }
  ~ShortOfThreads() { tasks::testing::SetBeforeThreadStart(nullptr); }
  ShortOfThreads(const ShortOfThreads&) = delete;
  ShortOfThreads& operator=(const ShortOfThreads&) = delete;

  // How many starts were asked for, refused ones included.
  int Asked() const { return allowed_ - left_->load(); }
  // Whether a start was refused.
  bool Refused() const { return left_->load() < 0; }

 private:
  const int allowed_;
  std::shared_ptr<std::atomic<int>> left_;
};

}  // namespace dravik::testing
