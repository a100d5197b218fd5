#pragma once
// Tasks side by side: run task(i) for every i in [0, n) on threads of their
// own, wait for all, and keep the errors. One helper for every fan-out of the
// service (a machine per task, firewall groups, transfer parts):
//
//   auto st = tasks::RunAll(names.size(), [&](std::size_t i) { return create(names[i]); });
//
// - Each task runs under the caller's current context (Context::Current()),
//   so a request's or a job's cancellation reaches the tasks' cloud calls.
//   Once that context has ended, tasks not yet started are not started
//   (unless Options::start_when_ended).
// - An exception escaping a task becomes its error: "panic: <what>".
// - A thread that cannot be started never ends the process: the tasks go to
//   the threads that did start, and the calling thread works too.
// - Options::workers bounds the threads (parts of a transfer); 0 gives every
//   task a thread of its own.

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "errors/result.h"

namespace dravik::tasks {

struct Options {
  // At most this many tasks at once; 0: all of them.
  std::size_t workers = 0;
  // Once a task has failed, tasks not yet started are not started.
  bool stop_on_error = false;
  // Tasks start even once the context has ended: each then meets the ended
  // context in its own calls and keeps their errors (a fan-out whose callers
  // read the cloud client's own failure texts).
  bool start_when_ended = false;
};

using Task = std::function<Status(std::size_t index)>;

// Every task's status, in task order. A task never started (the context
// ended, or stop_on_error after a failure) has the error that stopped it.
std::vector<Status> RunEach(std::size_t n, const Task& task, Options options = {});

// The first error in the order the tasks ended, or OK when every task succeeded.
Status RunAll(std::size_t n, const Task& task, Options options = {});

// One task's status and its index.
struct Outcome {
  std::size_t index;
  Status status;
};
// Every task's status in the order the tasks ended (a task never started
// ends when it is passed over), for callers that answer in that order.
std::vector<Outcome> RunInEndOrder(std::size_t n, const Task& task, Options options = {});

// A thread of its own for fn (a background transfer, a watchdog): nullopt
// when the system has no thread to give, never an exception.
std::optional<std::thread> StartThread(std::function<void()> fn);

namespace testing {
// Called before every thread start; a hook that throws std::system_error
// makes that start fail as an exhausted system would. Empty: no hook.
void SetBeforeThreadStart(std::function<void()> hook);
}  // namespace testing

}  // namespace dravik::tasks
