#pragma once
// The interface through which the queue drives every job, the job factory,
// and the base of jobs that are built on a CommonJob record.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credentials.h"
#include "errors/result.h"
#include "context/context.h"
#include "timefmt/duration.h"
#include "job/status.h"
#include "timefmt/timestamp.h"
#include "json/json.h"

namespace dravik::job {

// One progress message of a job.
struct Message {
  Timestamp Time;
  std::string Message;
  MessageType Type = MessageType::Info;

  static constexpr auto JsonFields() {
    using M = job::Message;
    return std::make_tuple(json::F("time", &M::Time), json::F("message", &M::Message), json::F("type", &M::Type));
  }
};

using MessagePtr = std::shared_ptr<Message>;

class Job {
 public:
  virtual ~Job() = default;

  virtual void AddMessage(const std::string& text, MessageType type) = 0;
  // Clean-up after a failed or timed-out run. ctx ends only when the process
  // shuts down.
  virtual dravik::Status CleanError(const Context& ctx) = 0;
  // Clean-up after a successful run.
  virtual dravik::Status CleanOK(const Context& ctx) = 0;
  virtual std::string GetID() const = 0;
  virtual std::vector<MessagePtr> GetMessages() const = 0;
  virtual job::Status GetStatus() const = 0;
  virtual Duration GetTTL() const = 0;
  // The work. ctx ends when the time to live runs out or the process shuts
  // down; the run should then end soon, its outcome is no longer read. The
  // queue runs it with ctx as the thread's current context, so the cloud
  // calls it makes follow ctx.
  virtual dravik::Status Run(const Context& ctx) = 0;
  virtual void SetStatus(job::Status status) = 0;
  virtual void SetTTL(Duration ttl) = 0;

  // The record's JSON form, taken under its read lock.
  virtual json::Value ToJson() const = 0;
  // The answer form of the record (compact, final line break).
  virtual std::string ToJsonText() const { return json::Write(ToJson()); }
};

using JobPtr = std::shared_ptr<Job>;

// How one job type is made from the request that asks for it. The body is
// handed over: the job keeps it as its input, without a copy.
using Maker = dravik::Result<JobPtr> (*)(std::string body, const std::string& cloud,
                                         const auth::CredentialsPtr& credentials);
// The job types by name (the last path segment of the POST route). The top
// layer of the program, which knows every job, holds the one table.
using Types = std::map<std::string, Maker, std::less<>>;

// The job factory over a table of types: the name compared exactly; any other
// name is the error record {"Unknown job: <name>", 400}. A constructor's
// error is returned unchanged.
dravik::Result<JobPtr> NewJob(const Types& types, std::string_view name, const std::string& cloud,
                              const auth::CredentialsPtr& credentials, std::string body);

}  // namespace dravik::job
