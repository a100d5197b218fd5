#pragma once
// Upload and download managers over an S3 client, shared by the AWS and the
// S3-compatible stores. Memory stays bounded whatever the object's size:
// parts of a file are read from the file as they are sent, ranges of a
// download are written at their offsets as they arrive. Only a stream
// (standard input, a caller's stream) is buffered, one part at a time.

#include <cstdint>
#include <string>

#include "clients/aws/s3_objects.h"
#include "errors/result.h"
#include "json/json.h"
#include "context/context.h"
#include "storage/local.h"

namespace dravik::storage {

inline constexpr std::int64_t kMinPartSize = 5 * 1024 * 1024;
inline constexpr int kMaxParts = 10000;

struct UploadManagerOptions {
  std::int64_t PartSize = kMinPartSize;
  int Concurrency = 5;
};

// What the upload manager reports.
struct UploadManagerOutput {
  std::string Location;
  std::string VersionID;
  std::string UploadID;  // empty for a single PutObject
  std::string ETag;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("Location", &UploadManagerOutput::Location),
                           json::F("VersionID", &UploadManagerOutput::VersionID),
                           json::F("UploadID", &UploadManagerOutput::UploadID),
                           json::F("ETag", &UploadManagerOutput::ETag));
  }
};

// The part size of an upload of size bytes: at least opts.PartSize, grown
// so that the upload needs at most 10000 parts.
std::int64_t EffectivePartSize(std::int64_t size, std::int64_t part_size);

// A file source is sent in parallel parts read at their offsets (one
// PutObject when it fits in one part); a stream is read one part at a time.
// A failed multipart upload is aborted through cleanup (a client that the
// end of ctx does not stop). ctx ends the upload between parts; the client's
// transport aborts the exchanges in flight.
Result<UploadManagerOutput> UploadObject(const clients::aws::S3Client& c, const clients::aws::S3Client& cleanup,
                                         const std::string& bucket, const std::string& key, LocalSource& src,
                                         const UploadManagerOptions& opts, const Context& ctx);

struct DownloadManagerOptions {
  std::int64_t PartSize = kMinPartSize;
  int Concurrency = 5;
};

// Downloads the object into the target at its offsets, ranges in parallel;
// an empty object is fetched without a range. Answers the bytes written.
Result<std::int64_t> DownloadObject(const clients::aws::S3Client& c, const std::string& bucket,
                                    const std::string& key, LocalTarget& target, const DownloadManagerOptions& opts,
                                    const Context& ctx);

// The whole object in one GET, written in order (standard output).
Result<std::int64_t> DownloadObjectStream(const clients::aws::S3Client& c, const std::string& bucket,
                                          const std::string& key, Writer& target);

}  // namespace dravik::storage
