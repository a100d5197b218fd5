#include "http/worker_pool.h"

#include <pthread.h>

#include <thread>

namespace dravik::http {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAVIK_SANITIZED_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRAVIK_SANITIZED_FRAMES 1
#endif
#endif
#ifdef DRAVIK_SANITIZED_FRAMES
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Workers run cloud calls (libcurl, OpenSSL) and JSON and XML parsing. The
// parsers do not recurse, and documents nest at most 512 levels: what recurses
// once a level on a document (nlohmann's copy, dump and comparison) takes
// about 150 bytes a level in an optimised build, and the heaviest work on a
// document at the bound needs between 64 and 96 KiB. 256 KiB leaves room for
// that and a TLS exchange, and a burst of 2,000 new workers starts about a
// tenth of a second sooner than with 1 MiB (each stack needs page tables of
// its own, dear on a virtual machine). Sanitizer frames are many times larger
// (AddressSanitizer's dump takes more than 2.5 KiB a level): those builds give
// their workers the default 8 MiB.
constexpr std::size_t kWorkerStack = kSanitized ? std::size_t{8} << 20 : std::size_t{256} << 10;

}  // namespace

bool WorkerPool::StartWorker() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  live_++;
  int rc = pthread_create(
      &t, &attr,
      [](void* self) -> void* {
        static_cast<WorkerPool*>(self)->Loop();
        return nullptr;
      },
      this);
  pthread_attr_destroy(&attr);
  if (rc != 0) live_--;
  return rc == 0;
}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  if (!spawner_started_) {
    spawner_started_ = true;
    // One spawner: thread starts of one process serialise in the kernel
    // (its memory map), and several spawners made a burst's workers slower.
    std::thread([this] { SpawnLoop(); }).detach();
  }
  lock.unlock();
  spawn_cv_.notify_one();
}

void WorkerPool::SpawnLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    spawn_cv_.wait(lock, [this] { return queue_.size() > idle_ + starting_; });
    starting_++;
    lock.unlock();
    // Out of threads for now: the queued task waits for a free worker.
    bool made = StartWorker();
    lock.lock();
    if (!made) {
      starting_--;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
  }
}

void WorkerPool::Loop() {
  std::unique_lock lock(mu_);
  starting_--;
  for (;;) {
    if (queue_.empty()) {
      // Beyond the kept workers an idle one waits only a short while.
      bool surplus = idle_ >= keep_;
      idle_++;
      bool got = cv_.wait_for(lock, surplus ? surplus_exit_ : idle_exit_, [this] { return !queue_.empty(); });
      idle_--;
      if (!got) {
        if (!surplus || idle_ >= keep_) {
          live_--;
          return;
        }
        continue;  // others have left meanwhile: this one is now among the kept
      }
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    busy_++;
    lock.unlock();
    task();
    task = nullptr;
    busy_--;
    lock.lock();
  }
}

WorkerPool& SharedWorkers() {
  // Never destroyed: detached workers may still reference it at exit.
  static auto* pool = new WorkerPool();
  return *pool;
}

}  // namespace dravik::http
