#pragma once
// Object storage: one interface over the object stores of four clouds (S3 on
// "aws", Cloud Storage on "gce", Blob containers on "az", an S3-compatible
// endpoint on "s3"), its records and their JSON forms, and the factory.
//
// Over HTTP only ListBuckets, CreateBucket, ListFiles and DeleteBucket are
// reached; the transfers, BucketExists and DeleteFile are the programmatic
// interface. Upload and Download return at once with the id of a transfer
// record (process::Find) and run in a task of their own; the Sync forms run
// in the caller's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/credentials.h"
#include "cloud/factories.h"
#include "errors/result.h"
#include "json/json.h"
#include "storage/progress.h"

namespace dravik::storage {

struct UploadInput {
  std::string Bucket;
  // "-": standard input, or CustomInputFile when there is one.
  std::string LocalFilename;
  std::string RemoteFilename;
  std::int64_t ProgressTimeout = 0;  // nanoseconds; <= 0: no watchdog
  std::int64_t PartSize = 0;         // bytes; <= 0: the store's own rule
  std::shared_ptr<ReadCloser> CustomInputFile;  // not written
  std::optional<Context> Ctx;                   // not written
  ProgressFn OnProgress;                        // not written

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("bucket", &UploadInput::Bucket),
                           json::F("local_filename", &UploadInput::LocalFilename),
                           json::F("remote_filename", &UploadInput::RemoteFilename),
                           json::F("progress_timeout", &UploadInput::ProgressTimeout),
                           json::F("part_size", &UploadInput::PartSize));
  }
};

struct UploadOutput {
  std::string UploadId;
  std::string Bucket;
  std::string RemoteFilename;
  std::optional<json::Value> Info;  // the store client's own upload result

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("upload_id", &UploadOutput::UploadId),
                           json::F("bucket", &UploadOutput::Bucket, json::kOmitEmpty),
                           json::F("remote_filename", &UploadOutput::RemoteFilename, json::kOmitEmpty),
                           json::F("info", &UploadOutput::Info, json::kOmitEmpty));
  }
};

struct DownloadInput {
  std::string Bucket;
  // "-": standard output.
  std::string LocalFilename;
  std::string RemoteFilename;
  std::int64_t ProgressTimeout = 0;
  std::optional<Context> Ctx;  // not written
  ProgressFn OnProgress;       // not written

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("bucket", &DownloadInput::Bucket),
                           json::F("local_filename", &DownloadInput::LocalFilename),
                           json::F("remote_filename", &DownloadInput::RemoteFilename),
                           json::F("progress_timeout", &DownloadInput::ProgressTimeout));
  }
};

struct DownloadOutput {
  std::string DownloadId;
  std::string LocalFilename;
  std::int64_t Size = 0;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("download_id", &DownloadOutput::DownloadId),
                           json::F("local_filename", &DownloadOutput::LocalFilename),
                           json::F("size", &DownloadOutput::Size));
  }
};

struct ListBucketsInput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

struct ListFilesInput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

struct ListFilesOutput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

struct Bucket {
  std::string Name;
  bool operator==(const Bucket&) const = default;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("name", &Bucket::Name)); }
};

// A JSON array of buckets; absent is written as null, empty as [].
using ListBucketsOutput = std::optional<std::vector<Bucket>>;

struct CreateBucketInput {
  std::string Bucket;
  std::optional<Context> Ctx;  // not written
  static constexpr auto JsonFields() { return std::make_tuple(json::F("bucket", &CreateBucketInput::Bucket)); }
};

struct CreateBucketOutput {
  bool Created = false;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("created", &CreateBucketOutput::Created)); }
};

struct DeleteBucketInput {
  std::string Bucket;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("bucket", &DeleteBucketInput::Bucket)); }
};

struct DeleteBucketOutput {
  bool Deleted = false;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("deleted", &DeleteBucketOutput::Deleted)); }
};

struct BucketExistsInput {
  std::string Bucket;
  std::optional<Context> Ctx;  // not written
  static constexpr auto JsonFields() { return std::make_tuple(json::F("bucket", &BucketExistsInput::Bucket)); }
};

struct BucketExistsOutput {
  bool Exists = false;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("exists", &BucketExistsOutput::Exists)); }
};

struct DeleteFileInput {
  std::string Bucket;
  std::string RemoteFilename;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("bucket", &DeleteFileInput::Bucket, json::kOmitEmpty),
                           json::F("remote_filename", &DeleteFileInput::RemoteFilename, json::kOmitEmpty));
  }
};

struct DeleteFileOutput {
  bool Deleted = false;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("deleted", &DeleteFileOutput::Deleted)); }
};

class Storage : public std::enable_shared_from_this<Storage> {
 public:
  virtual ~Storage() = default;
  virtual Result<BucketExistsOutput> BucketExists(const BucketExistsInput& in) = 0;
  virtual Result<CreateBucketOutput> CreateBucket(const CreateBucketInput& in) = 0;
  virtual Result<DeleteBucketOutput> DeleteBucket(const DeleteBucketInput& in) = 0;
  virtual Result<DeleteFileOutput> DeleteFile(const DeleteFileInput& in) = 0;
  virtual Result<DownloadOutput> Download(const DownloadInput& in) = 0;
  virtual Result<DownloadOutput> DownloadSync(const DownloadInput& in) = 0;
  virtual Result<ListBucketsOutput> ListBuckets(const ListBucketsInput& in) = 0;
  // Every store answers no output and no error (written as null).
  virtual Result<std::optional<ListFilesOutput>> ListFiles(const ListFilesInput& in) = 0;
  virtual Result<UploadOutput> Upload(const UploadInput& in) = 0;
  virtual Result<UploadOutput> UploadSync(const UploadInput& in) = 0;
};

using StoragePtr = std::shared_ptr<Storage>;

// The factory table: a store over a new account for "aws", "gce" and "az",
// one over the credentials' own endpoint for "s3"; "do" is refused with
// "do is not a supported cloud".
const cloud::Factories<Storage>& Implementations();

// The store of "aws", "gce", "az" or "s3" over creds; any other name fails
// with "<name> is not a supported cloud".
Result<StoragePtr> NewStorage(std::string_view cloud, auth::CredentialsPtr creds);

}  // namespace dravik::storage
