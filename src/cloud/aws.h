#pragma once
// The Aws account over one request's credentials. It caches nothing: every
// call that needs a client makes a new session and a new client, bound to the
// credentials' region.

#include <string>
#include <string_view>
#include <vector>

#include "clients/aws/ec2.h"
#include "clients/aws/metadata.h"
#include "clients/aws/s3.h"
#include "clients/aws/session.h"
#include "cloud/cloud.h"

namespace dravik::cloud {

class Aws final : public Cloud {
 public:
  // transport: how the clients made here send (empty: libcurl; tests give a fake).
  explicit Aws(auth::CredentialsPtr creds, clients::httpc::Transport transport = {})
      : creds_(std::move(creds)), transport_(std::move(transport)) {}

  auth::CredentialsPtr GetCredentials() const override { return creds_; }
  Result<ListAvailabilityZonesOutput> ListAvailabilityZones() override;
  Result<ListImagesOutput> ListImages(const ListImagesInput& in) override;
  Result<ListRegionsOutput> ListRegions(const ListRegionsInput& in) override;
  void SetCredentials(auth::CredentialsPtr creds) override { creds_ = std::move(creds); }
  std::vector<std::string> SupportedDriveTypes() const override { return {"hdd", "ssd", "iossd"}; }
  bool SupportsFirewall() const override { return true; }
  bool SupportsStorage() const override { return true; }
  bool SupportsSubnet() const override { return true; }
  bool SupportsVolumes() const override { return true; }
  bool SupportsVpc() const override { return true; }

  // A new session: static credentials (access_key_id, access_key_secret, no
  // session token) for the region access_key_region.
  Result<clients::aws::Session> GetSession() const;
  Result<clients::aws::Ec2Client> GetEC2Client() const;
  Result<clients::aws::S3Client> GetS3Client() const;
  Result<clients::aws::MetadataClient> GetMetadataClient() const;

  // Tags the resource with one tag, key "Name", value name (EC2 CreateTags).
  Status SetName(std::string_view resource_id, std::string_view name) const;
  // The value of the first tag whose key is exactly "Name"; "" when none is.
  static std::string GetName(const std::vector<clients::aws::Tag>& tags);

 private:
  auth::CredentialsPtr creds_;
  clients::httpc::Transport transport_;
};

}  // namespace dravik::cloud
