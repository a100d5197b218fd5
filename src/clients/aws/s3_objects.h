#pragma once
// S3 bucket and object operations, one function per API operation. Object
// bodies stream: an upload reads its body (httpc::Body) anew for every
// attempt, a download hands the body to a sink as it arrives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/aws/s3.h"
#include "clients/http/body.h"
#include "errors/result.h"

namespace dravik::clients::aws {

struct S3Bucket {
  std::string Name;
  std::string CreationDate;
};

// GET / : the account's buckets in the order of the answer.
Result<std::vector<S3Bucket>> ListBuckets(const S3Client& c);
// PUT /<bucket>; outside us-east-1 the region goes as LocationConstraint.
Status CreateBucket(const S3Client& c, std::string_view bucket);
// HEAD /<bucket>: the answer's status (any status is an answer).
Result<long> HeadBucket(const S3Client& c, std::string_view bucket);
Status DeleteBucket(const S3Client& c, std::string_view bucket);
Status DeleteObject(const S3Client& c, std::string_view bucket, std::string_view key);

struct PutObjectOutput {
  std::string ETag;
  std::string VersionId;
};
Result<PutObjectOutput> PutObject(const S3Client& c, std::string_view bucket, std::string_view key,
                                  const httpc::Body& body);

Result<std::string> CreateMultipartUpload(const S3Client& c, std::string_view bucket, std::string_view key);
// The part's entity tag.
Result<std::string> UploadPart(const S3Client& c, std::string_view bucket, std::string_view key,
                               std::string_view upload_id, int part_number, const httpc::Body& body);
struct CompletedPart {
  int PartNumber = 0;
  std::string ETag;
};
struct CompleteMultipartUploadOutput {
  std::string Location;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string VersionId;
};
Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(const S3Client& c, std::string_view bucket,
                                                              std::string_view key, std::string_view upload_id,
                                                              const std::vector<CompletedPart>& parts);
Status AbortMultipartUpload(const S3Client& c, std::string_view bucket, std::string_view key,
                            std::string_view upload_id);

struct HeadObjectOutput {
  std::int64_t ContentLength = 0;
  std::string ETag;
};
Result<HeadObjectOutput> HeadObject(const S3Client& c, std::string_view bucket, std::string_view key);

// GET of an object, or of bytes [first, last] of it when range is given. The
// body goes to sink as it arrives (false from sink aborts); reset is called
// before every attempt so that a retried exchange starts over. Answers the
// bytes received.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
Result<std::int64_t> GetObject(const S3Client& c, std::string_view bucket, std::string_view key,
                               std::optional<ByteRange> range, const std::function<bool(const char*, std::size_t)>& sink,
                               const std::function<void()>& reset);

// The object's URL as the upload manager reports it: the endpoint, the bucket
// and the escaped key (virtual-hosted or path-style as the client addresses).
std::string ObjectLocation(const S3Client& c, std::string_view bucket, std::string_view key);

}  // namespace dravik::clients::aws
