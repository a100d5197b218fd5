#pragma once
// Blocking workers that grow with demand: a submitted task gets an idle
// worker or a new one, so one slow cloud call never waits behind another.
// New workers are started by a spawner thread of the pool, never by the
// submitting thread, so an I/O thread does not stall on thread creation when
// a burst of slow calls comes in. A worker that has finished stays parked for
// the next task: a burst that follows another within surplus_exit runs on the
// workers the first one made (starting a thread is the dear part of a slow
// call). Idle workers end by themselves: up to `keep` of them after
// idle_exit, the others (what a burst left behind) after surplus_exit, so
// that the threads a burst made are given back within seconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dravik::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_exit = std::chrono::seconds(30), std::size_t keep = 8,
                      std::chrono::milliseconds surplus_exit = std::chrono::seconds(3))
      : idle_exit_(idle_exit), keep_(keep), surplus_exit_(surplus_exit) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Workers are detached: at process end a worker stuck in a cloud call is
  // not waited for.
  ~WorkerPool() = default;

  // Never blocks on thread creation.
  void Submit(std::function<void()> task);
  // Tasks that have started and not finished.
  std::size_t Busy() const { return busy_.load(); }
  // Worker threads alive (busy, idle or starting).
  std::size_t Workers() const { return live_.load(); }

 private:
  void Loop();
  void SpawnLoop();
  bool StartWorker();

  std::chrono::milliseconds idle_exit_;
  std::size_t keep_;
  std::chrono::milliseconds surplus_exit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;      // workers waiting for a task
  std::size_t starting_ = 0;  // workers made but not yet waiting
  std::condition_variable spawn_cv_;
  bool spawner_started_ = false;
  std::atomic<std::size_t> busy_{0};
  std::atomic<std::size_t> live_{0};
};

// The process-wide pool of the HTTP server.
WorkerPool& SharedWorkers();

}  // namespace dravik::http
