#include "job/controller.h"

#include "job/queue.h"

namespace dravik::job {

namespace {

// An error record answers with its own code; any other failure with 500.
http::Response Failure(const Error& err) {
  if (err.IsRecord()) return core::Controller::ResponseErr(err);
  return core::Controller::ResponseInternalServerError(err);
}

// 200 with the job's JSON form.
http::Response JobAnswer(const Job& job) {
  return http::Response{200, "application/json; charset=utf-8", job.ToJsonText()};
}

}  // namespace

http::Response Controller::PostBy(http::Request& req) {
  // The server has already read the whole body into memory; the job takes
  // it over as its input (nothing reads it after this).
  auto job = NewJob(*types_, req.Param("id"), Cloud(), Credentials(), std::move(req.body));
  if (!job) return Failure(job.error());
  GetQueue().add(*job);
  // The state at answer time: "queued", or "running" when a worker took it at once.
  return JobAnswer(**job);
}

http::Response Controller::GetBy(http::Request& req) {
  auto job = GetQueue().GetByID(req.Param("id"));
  if (!job) return Failure(job.error());
  return JobAnswer(**job);
}

std::vector<http::Route> Routes(const Types& types) {
  return {
      core::Op<Controller>("GET", "/{cloud}/job/{id}", &Controller::GetBy, "job.Controller.GetBy"),
      core::Op<Controller>("POST", "/{cloud}/job/{id}", &Controller::PostBy, "job.Controller.PostBy",
                           http::Exec::Blocking, Controller(&types)),
  };
}

}  // namespace dravik::job
