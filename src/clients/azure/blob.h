#pragma once
// The Blob service of one storage account with shared-key authentication:
// containers (list, create, delete, properties) and block blobs (put,
// blocks, block list, properties, read, delete). Bodies stream.
//
// The service is https://<account>.blob.core.windows.net/; with
// AZURE_STORAGE_BLOB_ENDPOINT set (an emulator) URLs take the path form
// <endpoint>/<account>/<container>/<blob>.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/http/body.h"
#include "clients/http/client.h"
#include "errors/result.h"

namespace dravik::clients::azure {

inline constexpr const char* kBlobEndpointEnv = "AZURE_STORAGE_BLOB_ENDPOINT";
inline constexpr std::string_view kBlobHostSuffix = "blob.core.windows.net";
inline constexpr std::string_view kBlobApiVersion = "2021-08-06";

using BlobTransport = httpc::Transport;

// The SharedKey signature of a request (the Authorization header's value
// after "SharedKey <account>:"). key is the account key's bytes.
std::string SharedKeySignature(const httpc::Request& req, std::string_view account, std::string_view key,
                               std::string_view canonical_path);

// A Blob service error's code ("ContainerNotFound"), from the
// x-ms-error-code header or the <Code> of the answer.
std::string BlobErrorCode(const httpc::Response& resp);

struct BlobError {
  long status = 0;
  std::string code;
};

class BlobClient {
 public:
  // Fails with "illegal base64 data at input byte <n>" when the key does not decode.
  static Result<BlobClient> New(std::string account, std::string_view key_base64);

  BlobClient WithTransport(BlobTransport t) const {
    BlobClient c = *this;
    c.transport_ = std::move(t);
    return c;
  }
  // Every request of the copy is limited to ms (0: no limit).
  BlobClient WithTryTimeout(long ms) const {
    BlobClient c = *this;
    c.try_timeout_ms_ = ms;
    return c;
  }

  // The first page of containers.
  Result<std::vector<std::string>> ListContainers() const;
  Status CreateContainer(std::string_view container) const;
  Status DeleteContainer(std::string_view container) const;
  // The error (with its code) of GetProperties, none when the container exists.
  Result<std::optional<BlobError>> GetContainerProperties(std::string_view container) const;

  Status DeleteBlob(std::string_view container, std::string_view blob) const;
  // Put Block with a base64 block id.
  Status PutBlock(std::string_view container, std::string_view blob, std::string_view block_id,
                  const httpc::Body& body) const;
  // Put Block List; the answer's headers (ETag, Last-Modified, ...).
  Result<httpc::Response> PutBlockList(std::string_view container, std::string_view blob,
                                      const std::vector<std::string>& block_ids) const;
  Result<std::int64_t> GetBlobSize(std::string_view container, std::string_view blob) const;
  // Get Blob of [first, last] (none: the whole blob) into sink.
  Result<std::int64_t> GetBlob(std::string_view container, std::string_view blob,
                               std::optional<std::pair<std::int64_t, std::int64_t>> range,
                               const std::function<bool(const char*, std::size_t)>& sink) const;

  const std::string& Account() const { return account_; }

 private:
  BlobClient() = default;
  // URL and canonical path of a resource of the account.
  std::pair<std::string, std::string> Locate(std::string_view container, std::string_view blob) const;
  Result<httpc::Response> Exchange(httpc::Request req, const std::string& canonical_path) const;
  Error Failure(std::string_view op, const httpc::Response& resp) const;

  std::string account_;
  std::string key_;
  std::string base_;  // scheme://host[/prefix] without a final '/'
  bool path_style_ = false;
  long try_timeout_ms_ = 0;
  BlobTransport transport_;
};

}  // namespace dravik::clients::azure
