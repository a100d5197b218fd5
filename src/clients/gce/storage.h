#pragma once
// Cloud Storage JSON API v1 client: buckets (list, insert, delete) and
// objects (upload, read, get, delete). Uploads and reads stream.
//
// Endpoints: STORAGE_EMULATOR_HOST ("host:port" or a URL) moves the whole
// service, the Google libraries' convention; CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE
// moves the JSON API base (uploads go to the same host under
// "upload/storage/v1/"). Unlike Google's libraries, calls under an override
// still carry the bearer token.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/gce/api.h"
#include "clients/http/client.h"

namespace dravik::clients::gce {

// The Cloud Storage JSON API base, overridable by CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE.
inline constexpr std::string_view kStorageBaseURL = "https://storage.googleapis.com/storage/v1/";
inline constexpr const char* kStorageEndpointEnv = "CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE";
inline constexpr const char* kStorageEmulatorEnv = "STORAGE_EMULATOR_HOST";

using Transport = httpc::Transport;

struct BucketAttrs {
  std::string Name;
  std::string Location;
  std::string StorageClass;
  std::string TimeCreated;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("name", &BucketAttrs::Name), json::F("location", &BucketAttrs::Location),
                           json::F("storageClass", &BucketAttrs::StorageClass),
                           json::F("timeCreated", &BucketAttrs::TimeCreated));
  }
};

struct BucketsPage {
  std::vector<BucketAttrs> Items;
  std::string NextPageToken;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("items", &BucketsPage::Items), json::F("nextPageToken", &BucketsPage::NextPageToken));
  }
};

// The object resource as the API writes it (sizes and generations as strings).
struct ObjectResource {
  std::string Bucket;
  std::string Name;
  std::string ContentType;
  Uint64 Size;
  std::string Md5Hash;
  std::string Crc32c;
  std::string MediaLink;
  Int64 Generation;
  Int64 Metageneration;
  std::string StorageClass;
  std::string TimeCreated;
  std::string Updated;
  std::string Etag;

  static constexpr auto JsonFields() {
    using O = ObjectResource;
    return std::make_tuple(json::F("bucket", &O::Bucket), json::F("name", &O::Name),
                           json::F("contentType", &O::ContentType), json::F("size", &O::Size),
                           json::F("md5Hash", &O::Md5Hash), json::F("crc32c", &O::Crc32c),
                           json::F("mediaLink", &O::MediaLink), json::F("generation", &O::Generation),
                           json::F("metageneration", &O::Metageneration), json::F("storageClass", &O::StorageClass),
                           json::F("timeCreated", &O::TimeCreated), json::F("updated", &O::Updated),
                           json::F("etag", &O::Etag));
  }
};

// The bytes of one upload, read in order: fills buf, 0 at the end.
using UploadReader = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

class Storage {
 public:
  Storage(Service svc, std::string upload_base) : svc_(std::move(svc)), upload_base_(std::move(upload_base)) {}

  // A copy whose exchanges go through t (progress counting, cancellation).
  Storage WithTransport(Transport t) const {
    Storage s = *this;
    s.transport_ = std::move(t);
    return s;
  }

  // buckets.list, one page.
  Result<BucketsPage> BucketsList(std::string_view project, std::string_view page_token) const;
  // buckets.insert with only the name.
  Result<BucketAttrs> BucketsInsert(std::string_view project, std::string_view bucket) const;
  Status BucketsDelete(std::string_view bucket) const;
  Result<ObjectResource> ObjectsGet(std::string_view bucket, std::string_view object) const;
  Status ObjectsDelete(std::string_view bucket, std::string_view object) const;

  // Uploads what read gives: one multipart request when it ends within the
  // first chunk, else a resumable session sent chunk by chunk (one chunk in
  // memory at a time). A failed read abandons the upload: no object is made.
  Result<ObjectResource> Upload(std::string_view bucket, std::string_view object, const UploadReader& read,
                                std::size_t chunk_size = kChunkSize) const;

  // objects.get with alt=media: the object's bytes go to sink as they
  // arrive (false aborts). Answers the bytes received.
  Result<std::int64_t> Read(std::string_view bucket, std::string_view object,
                            const std::function<bool(const char*, std::size_t)>& sink) const;

  static constexpr std::size_t kChunkSize = 16 * 1024 * 1024;

 private:
  Result<httpc::Response> Exchange(httpc::Request req) const;
  Result<std::string> Bearer() const;

  Service svc_;
  std::string upload_base_;
  Transport transport_;
};

// The JSON API base and the upload base from the server's settings.
std::pair<std::string, std::string> StorageEndpoints();

// A client on the Cloud Storage endpoints authorised by tokens.
Storage NewStorage(std::shared_ptr<TokenSource> tokens);

}  // namespace dravik::clients::gce
