#pragma once
// The job queue: one process-wide instance that runs every job in the
// background on a pool of at most 64 workers (first come, first served;
// submitting never waits), watches each run against its time to live, leads
// every outcome through the job's clean-up to a final state, keeps finished
// jobs in memory for twice their time to live and finds older jobs in the
// table.
//
// Threads and their owner (the queue): the pool workers (each runs one job's
// watcher to its end), one run thread per running job (a run that outlives
// its time-out is told to stop and joined later), and one timer thread for
// the removals from memory. Shutdown ends them all.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "job/job.h"

namespace dravik::job {

// The factor applied to the queue's timers (time to live, time in memory):
// the environment setting DRAVIK_TEST_TIME_SCALE (a positive number), for
// tests only; 1 when unset or not a positive number.
double TimeScaleFromEnv();

class Queue {
 public:
  static constexpr std::size_t kMaxWorkers = 64;

  explicit Queue(double time_scale = 1.0);
  // Shuts down and joins every thread.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void set(const std::string& id, JobPtr job);
  JobPtr get(const std::string& id) const;
  void remove(const std::string& id);
  // Keeps the job, marks it "queued" and hands it to the pool.
  void add(const JobPtr& job);
  // From memory, else from the table: the database error, or the error
  // record {"Job with id <id> not found", 404}. A row read back is kept for
  // twice its time to live once it is settled (final, no more writes to come).
  dravik::Result<JobPtr> GetByID(const std::string& id);

  // Stops the queue: queued jobs are dropped (their rows stay "queued"),
  // running runs and clean-ups are told to stop and no row changes any more.
  // Waits up to grace for every thread; true when all of them ended.
  bool Shutdown(std::chrono::milliseconds grace);

  // A duration scaled for the timers, within [0, 100 years].
  Duration Scaled(Duration d) const;

  // For tests: workers started, jobs whose worker task is under way.
  std::size_t Workers() const;
  std::size_t Active() const;

 private:
  struct Slot;
  struct Timer {
    std::chrono::steady_clock::time_point at;
    std::function<void()> fn;
  };

  dravik::Result<JobPtr> getFromDB(const std::string& id);
  void submit(std::function<void()> task);
  void workerLoop();
  void work(const JobPtr& job);
  void cleanAfterFailure(const JobPtr& job);
  void after(Duration d, std::function<void()> fn);
  void timerLoop();
  // Joins the runs that ended; with all, waits for the rest until deadline
  // and leaves behind those still running (false then).
  bool reapStragglers(bool all, std::chrono::steady_clock::time_point deadline);

  const double scale_;
  // Ended at shutdown: the parent of every run's context and the context of the clean-ups.
  const std::pair<Context, Context::CancelFn> stopper_ = Context().WithCancel();
  const Context& stop_ = stopper_.first;

  // The maps of live jobs and of jobs read back from the table.
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, JobPtr> jobs_;
  std::unordered_map<std::string, JobPtr> jobsFromDB_;

  // The pool.
  mutable std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::condition_variable pool_done_cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t active_ = 0;
  std::size_t exited_ = 0;
  bool stopping_ = false;
  std::set<std::shared_ptr<Slot>> slots_;  // result slots of the running jobs

  // Runs that outlived their time-out, joined once they end.
  struct Straggler {
    std::thread thread;
    std::shared_ptr<Slot> slot;
  };
  std::mutex stragglers_mu_;
  std::vector<Straggler> stragglers_;

  // The timers.
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::thread timer_thread_;
  bool timer_stop_ = false;
  bool timer_exited_ = false;
  std::condition_variable timer_done_cv_;
};

// The process-wide queue, made on first use with the test time scale of the
// environment. It is never destroyed: Shutdown ends its threads.
Queue& GetQueue();
// Shuts the process-wide queue down if it was ever made; true when every
// job thread ended within grace.
bool Shutdown(std::chrono::milliseconds grace);

}  // namespace dravik::job
