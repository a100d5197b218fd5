#pragma once
// The frame every store's transfers share: asynchronous and synchronous
// forms over one store transfer, the record each transfer fills, and the
// small steps of the frame (store a failure, open the local side).

#include <chrono>
#include <memory>
#include <string>

#include "process/process.h"
#include "storage/local.h"
#include "storage/storage.h"
#include "tasks/tasks.h"

namespace dravik::storage {

class TransferStorage : public Storage {
 public:
  // A record at status 2 and a task that runs the transfer; the answer holds
  // only the record's id.
  Result<DownloadOutput> Download(const DownloadInput& in) override;
  Result<UploadOutput> Upload(const UploadInput& in) override;
  // A record at status 1 and the transfer in the caller's thread.
  Result<DownloadOutput> DownloadSync(const DownloadInput& in) override;
  Result<UploadOutput> UploadSync(const UploadInput& in) override;
  Result<std::optional<ListFilesOutput>> ListFiles(const ListFilesInput&) override {
    return std::optional<ListFilesOutput>{};
  }

 protected:
  // The store's own transfers: they fill the record and return the outcome.
  virtual Result<UploadOutput> uploadTransfer(const UploadInput& in, const process::ProcessPtr& p) = 0;
  virtual Result<DownloadOutput> downloadTransfer(const DownloadInput& in, const process::ProcessPtr& p) = 0;
  // Called by an asynchronous transfer that failed ("uploading" or "downloading").
  virtual void asyncFailed(std::string_view, const json::Value&, const Error&) {}
};

// Stores err in the record (status 4) and returns it.
Error Fail(const process::ProcessPtr& p, Error err);
// "Upload failed: <text>" / "Download failed: <text>", stored in the record.
Error FailUpload(const process::ProcessPtr& p, const Error& err);
Error FailDownload(const process::ProcessPtr& p, const Error& err);

// The parts of one transfer that run side by side: at most workers at once,
// and none started once one has failed.
tasks::Options PartWorkers(std::size_t workers);

// The sink of one ranged read of bytes [first, last] of an object, written at
// their offsets in the target.
class RangeSink {
 public:
  // overflow: the error of an answer longer than the range; null: such an
  // answer only aborts the read.
  RangeSink(WriterAt& target, std::int64_t first, std::int64_t last, const char* overflow = nullptr)
      : target_(target), first_(first), last_(last), pos_(first), overflow_(overflow) {}

  // Writes the bytes at their offset; false aborts the read.
  bool Write(const char* data, std::size_t n);
  // A retried read starts the range over.
  void Restart() { pos_ = first_; }
  // The range's outcome after the read: the write's error, else the read's,
  // else early when bytes are missing.
  Status End(const Status& read, const char* early) const;

 private:
  WriterAt& target_;
  const std::int64_t first_, last_;
  std::int64_t pos_;
  const char* overflow_;
  std::optional<Error> write_err_;
};

inline std::chrono::nanoseconds Nanos(std::int64_t n) { return std::chrono::nanoseconds(n); }

// Cancels a progress context when the scope ends.
struct CancelOnExit {
  CancelFn cancel;
  ~CancelOnExit() {
    if (cancel) cancel();
  }
};

}  // namespace dravik::storage
