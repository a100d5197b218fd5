#pragma once
// S3 buckets and objects of the request's AWS account.

#include "cloud/aws.h"
#include "storage/frame.h"

namespace dravik::storage {

class AwsStorage final : public TransferStorage {
 public:
  explicit AwsStorage(std::shared_ptr<cloud::Aws> account) : account_(std::move(account)) {}

  Result<BucketExistsOutput> BucketExists(const BucketExistsInput& in) override;
  Result<CreateBucketOutput> CreateBucket(const CreateBucketInput& in) override;
  Result<DeleteBucketOutput> DeleteBucket(const DeleteBucketInput& in) override;
  Result<DeleteFileOutput> DeleteFile(const DeleteFileInput& in) override;
  Result<ListBucketsOutput> ListBuckets(const ListBucketsInput& in) override;

 protected:
  Result<UploadOutput> uploadTransfer(const UploadInput& in, const process::ProcessPtr& p) override;
  Result<DownloadOutput> downloadTransfer(const DownloadInput& in, const process::ProcessPtr& p) override;

 private:
  std::shared_ptr<cloud::Aws> account_;
};

// The bucket-exists wait of CreateBucket: attempts and the pause between them.
inline constexpr int kCreateBucketWaitAttempts = 20;
inline constexpr std::chrono::milliseconds kCreateBucketWaitDelay{5000};

// Part size of uploads from standard input when the input gives none.
inline constexpr std::int64_t kAwsStdinPartSize = 268435456;

}  // namespace dravik::storage
