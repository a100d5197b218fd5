// Drives the storage service's programmatic interface for the black-box
// tests (no route reaches the transfers): one operation per run.
//
//   storage-driver <cloud> <operation> '<input JSON>' [--ctx] [--progress] [--stdin-custom]
//
// Credentials come from the environment variable DRAVIK_CREDS (the JSON of
// the Authorization header). Operations: upload, upload-sync, download,
// download-sync, exists, delete-file, list, create, delete-bucket. The
// asynchronous ones wait (at most 300 s) for their record to finish.
// --ctx passes a caller's context; --progress a callback whose total is
// reported; --stdin-custom hands standard input as the caller's stream.
// Prints one JSON line: {"output","error","record","progress"}; the exit
// status is 0 when the run itself worked, whatever the operation answered.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "json/json.h"
#include "log/log.h"
#include "process/process.h"
#include "storage/storage.h"

using namespace dravik;

namespace {

class StdinStream final : public storage::ReadCloser {
 public:
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    ssize_t r = ::read(0, buf, n);
    if (r < 0) return Error("read failed");
    return static_cast<std::size_t>(r);
  }
  Status Close() override {
    closed = true;
    return OK();
  }
  bool closed = false;
};

template <class In>
Status Parse(const char* text, In& in) {
  return json::Decode(text, in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: storage-driver <cloud> <operation> <input JSON> [--ctx] [--progress] [--stdin-custom]\n";
    return 2;
  }
  bool with_ctx = false, with_progress = false, custom = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ctx") == 0) with_ctx = true;
    if (std::strcmp(argv[i], "--progress") == 0) with_progress = true;
    if (std::strcmp(argv[i], "--stdin-custom") == 0) custom = true;
  }
  log::Set(log::NewLogger("", log::Level::Debug));
  const char* creds_text = std::getenv("DRAVIK_CREDS");
  auto creds = std::make_shared<auth::Credentials>();
  if (creds_text && !json::Decode(creds_text, *creds)) {
    std::cerr << "DRAVIK_CREDS does not decode\n";
    return 2;
  }
  auto s = storage::NewStorage(argv[1], creds);
  if (!s) {
    std::cout << json::Dump(json::Value{{"error", s.error().Message()}}) << "\n";
    return 0;
  }
  std::atomic<std::int64_t> total{0};
  storage::ProgressFn progress;
  if (with_progress) progress = [&total](std::int64_t n) { total += n; };
  std::optional<Context> ctx;
  if (with_ctx) ctx = Context::Background();

  std::string op = argv[2];
  json::Value output;
  std::optional<Error> err;
  std::string record_id;
  auto take = [&](auto r, auto id_of) {
    if (r) {
      output = json::Encode(*r);
      record_id = id_of(*r);
    } else {
      err = r.error();
    }
  };
  auto no_id = [](const auto&) { return std::string(); };

  if (op == "upload" || op == "upload-sync") {
    storage::UploadInput in;
    if (!Parse(argv[3], in)) return 2;
    in.Ctx = ctx;
    in.OnProgress = progress;
    if (custom) in.CustomInputFile = std::make_shared<StdinStream>();
    if (op == "upload")
      take((*s)->Upload(in), [](const storage::UploadOutput& o) { return o.UploadId; });
    else
      take((*s)->UploadSync(in), no_id);
  } else if (op == "download" || op == "download-sync") {
    storage::DownloadInput in;
    if (!Parse(argv[3], in)) return 2;
    in.Ctx = ctx;
    in.OnProgress = progress;
    if (op == "download")
      take((*s)->Download(in), [](const storage::DownloadOutput& o) { return o.DownloadId; });
    else
      take((*s)->DownloadSync(in), no_id);
  } else if (op == "exists") {
    storage::BucketExistsInput in;
    if (!Parse(argv[3], in)) return 2;
    in.Ctx = ctx;
    take((*s)->BucketExists(in), no_id);
  } else if (op == "delete-file") {
    storage::DeleteFileInput in;
    if (!Parse(argv[3], in)) return 2;
    take((*s)->DeleteFile(in), no_id);
  } else if (op == "list") {
    take((*s)->ListBuckets(storage::ListBucketsInput{}), no_id);
  } else if (op == "create") {
    storage::CreateBucketInput in;
    if (!Parse(argv[3], in)) return 2;
    in.Ctx = ctx;
    take((*s)->CreateBucket(in), no_id);
  } else if (op == "delete-bucket") {
    storage::DeleteBucketInput in;
    if (!Parse(argv[3], in)) return 2;
    take((*s)->DeleteBucket(in), no_id);
  } else {
    std::cerr << "unknown operation " << op << "\n";
    return 2;
  }

  json::Value record = nullptr;
  if (!record_id.empty()) {
    auto p = process::Find(record_id);
    if (!p) return 3;
    record = p->MarshalJSON();  // the record as the call returned
    json::Value first = record;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (p->GetProcessStatus() == process::kRunning && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    record = p->MarshalJSON();
    output["first_status"] = first["status"];
    // The task logs a failure after it has written the record: give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else {
    auto all = process::List();
    if (!all.empty()) record = all.back()->MarshalJSON();
  }
  json::Value out = json::Value::object();
  out["output"] = output;
  out["error"] = err ? json::Value(err->Message()) : json::Value(nullptr);
  out["record"] = record;
  out["progress"] = total.load();
  std::cerr.flush();
  // Standard output may have carried a download; the report goes last, on stderr.
  std::cerr << "DRIVER " << json::Dump(out) << "\n";
  return 0;
}
