#pragma once
// The stored job record. Every status change and every progress message
// rewrites its row in the table "job" at once, under the record's write lock.
// The caller's credentials stay in memory with the record: they are never
// written to JSON, the table or a log.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "job/job.h"

namespace dravik::job {

class CommonJob : public Job {
 public:
  static constexpr Duration kDefaultTTL = std::chrono::seconds(60);

  // Fields, guarded by Lock() once the record is shared.
  std::string ID;
  job::Status Status = job::Status::Queued;
  json::Raw Data;    // the request body, byte for byte: the job's one copy of it
  json::Raw Result;  // the job's result as JSON; absent until set
  Timestamp Created;
  Timestamp Started;  // zero until the job enters "running"
  Timestamp Ended;    // zero until "complete", "failed" or "timeout"
  Duration TTL = kDefaultTTL;
  std::optional<std::vector<MessagePtr>> Messages = std::vector<MessagePtr>{};
  std::string Cloud;
  auth::CredentialsPtr Credentials;

  // Job. Run, CleanOK and CleanError fail with {"Not implemented", 501}.
  void AddMessage(const std::string& text, MessageType type) override;
  dravik::Status CleanError(const Context& ctx) override;
  dravik::Status CleanOK(const Context& ctx) override;
  std::string GetID() const override;
  std::vector<MessagePtr> GetMessages() const override;
  job::Status GetStatus() const override;
  Duration GetTTL() const override;
  dravik::Status Run(const Context& ctx) override;
  // "running" stamps Started; "complete", "failed" and "timeout" stamp Ended.
  void SetStatus(job::Status status) override;
  void SetTTL(Duration ttl) override;
  json::Value ToJson() const override;
  // The JSON form as the answers write it, with "input" and "output" their
  // stored bytes compacted token for token (json::Compact) rather than
  // written again from their parsed values; bytes that are not JSON are null.
  std::string ToJsonText() const override;

  // Stores the JSON encoding of value as Result (absent when it cannot be encoded).
  template <class T>
  void SetResult(const T& value) {
    std::optional<json::Value> encoded;
    try {
      encoded = json::Encode(value);
    } catch (const std::exception&) {
    }
    SetResultJson(encoded);
  }
  void SetResultJson(const std::optional<json::Value>& value);

  // Rewrites the row with the record's current values, but for "data": the
  // insert writes the input once and a save leaves it as it is.
  dravik::Status Save();

  // The record's reader-writer lock. The deploy job keeps its own lists under
  // it; never hold it while calling SetStatus, AddMessage, SetResult or Save.
  std::shared_mutex& Lock() const { return mu_; }

  // The JSON form without taking the lock (the caller holds it).
  json::Value ToJsonLocked() const;
  // Reads the record from its JSON form: keys in any order, unknown keys
  // skipped, null leaves a field unchanged except "messages" (null: no list).
  dravik::Status UnmarshalJSON(std::string_view text);
  dravik::Status ReadFrom(const json::Value& v);

  // The row in the order of the table's columns (the caller holds the lock).
  std::vector<db::Param> Row() const;
  // The same in the order of SaveColumns(): without "data".
  std::vector<db::Param> SaveRow() const;
  // A record from a row: times to the second in the local zone, no credentials.
  static dravik::Result<std::shared_ptr<CommonJob>> FromRow(const std::vector<db::Cell>& row);

 private:
  dravik::Status saveLocked() const;
  std::vector<db::Param> row(bool with_data) const;
  // The JSON form; without with_raw "input" and "output" are null
  // placeholders and their bytes are not read.
  json::Value formLocked(bool with_raw) const;
  mutable std::shared_mutex mu_;
};

using CommonJobPtr = std::shared_ptr<CommonJob>;

// A new record (new id, created now, "queued", 60-second TTL, empty message
// list) inserted as a new row; it takes data (the request body) over. An
// insert failure returns the database error.
dravik::Result<CommonJobPtr> NewCommonJob(std::string data, const std::string& cloud,
                                          const auth::CredentialsPtr& credentials);

// After this no row is written or changed any more (process shutdown): jobs
// keep the state their rows last showed.
void StopWrites();

// A job built on a CommonJob record: every operation is the record's except
// those the job overrides (Run, and for some jobs CleanOK and CleanError).
class EmbeddedJob : public Job {
 public:
  explicit EmbeddedJob(CommonJobPtr record) : record_(std::move(record)) {}

  void AddMessage(const std::string& text, MessageType type) override { record_->AddMessage(text, type); }
  dravik::Status CleanError(const Context& ctx) override { return record_->CleanError(ctx); }
  dravik::Status CleanOK(const Context& ctx) override { return record_->CleanOK(ctx); }
  std::string GetID() const override { return record_->GetID(); }
  std::vector<MessagePtr> GetMessages() const override { return record_->GetMessages(); }
  job::Status GetStatus() const override { return record_->GetStatus(); }
  Duration GetTTL() const override { return record_->GetTTL(); }
  dravik::Status Run(const Context& ctx) override { return record_->Run(ctx); }
  void SetStatus(job::Status status) override { record_->SetStatus(status); }
  void SetTTL(Duration ttl) override { record_->SetTTL(ttl); }
  json::Value ToJson() const override { return record_->ToJson(); }
  std::string ToJsonText() const override { return record_->ToJsonText(); }

  CommonJob& Record() const { return *record_; }

 protected:
  CommonJobPtr record_;
};

}  // namespace dravik::job
