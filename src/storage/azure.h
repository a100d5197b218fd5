#pragma once
// Blob containers and block blobs of the credentials' storage account, with
// shared-key authentication; the account key is read through Resource
// Manager on every operation.

#include "clients/azure/blob.h"
#include "cloud/azure.h"
#include "storage/frame.h"

namespace dravik::storage {

class AzureStorage final : public TransferStorage {
 public:
  explicit AzureStorage(std::shared_ptr<cloud::Azure> account) : account_(std::move(account)) {}

  Result<BucketExistsOutput> BucketExists(const BucketExistsInput& in) override;
  Result<CreateBucketOutput> CreateBucket(const CreateBucketInput& in) override;
  Result<DeleteBucketOutput> DeleteBucket(const DeleteBucketInput& in) override;
  Result<DeleteFileOutput> DeleteFile(const DeleteFileInput& in) override;
  Result<ListBucketsOutput> ListBuckets(const ListBucketsInput& in) override;

  // The first key of the account, "" (logged) when the keys cannot be read.
  std::string getFirstKey(const std::string& account);

 protected:
  Result<UploadOutput> uploadTransfer(const UploadInput& in, const process::ProcessPtr& p) override;
  Result<DownloadOutput> downloadTransfer(const DownloadInput& in, const process::ProcessPtr& p) override;

 private:
  // The Blob client of the credentials' account over a transport bound to ctx.
  Result<clients::azure::BlobClient> client(const Context& ctx, bool count);
  std::shared_ptr<cloud::Azure> account_;
};

inline constexpr std::int64_t kAzureMaxBlock = 4194304000;
inline constexpr std::int64_t kAzureSmallBlock = 2097152000;
inline constexpr std::int64_t kAzureMaxBlocks = 50000;
inline constexpr std::int64_t kAzureStreamBlock = 1024 * 1024;
inline constexpr std::int64_t kAzureDownloadRange = 4 * 1024 * 1024;
// Ranges of one download fetched at once.
inline constexpr std::size_t kAzureDownloadWorkers = 5;

// The block size of an upload of size bytes (0: the client's defaults).
std::int64_t AzureBlockSize(std::int64_t size);
// The per-try time-out of an upload with this block size, in seconds (0: the client's default).
std::int64_t AzureUploadTryTimeout(std::int64_t block_size);

}  // namespace dravik::storage
