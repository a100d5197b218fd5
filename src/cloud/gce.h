#pragma once
// The Gce account over one request's (or job's) credentials: the service
// account's JWT configuration, Compute Engine and Cloud Storage clients, the
// project's resource URLs and the zone and region helpers.
//
// Every client is made anew on each call (configuration, token source and
// client); only the credentials' JSON text stays with the account. Tasks of
// one request or job may share one Gce.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/gce/auth.h"
#include "clients/gce/compute.h"
#include "clients/gce/storage.h"
#include "cloud/cloud.h"

namespace dravik::cloud {

// The error of a Compute Engine operation ("Code: Message").
using GCEError = clients::gce::GCEError;

class Gce final : public Cloud {
 public:
  // transport: how the Compute Engine clients made here and their token
  // requests send (empty: libcurl; tests give a fake).
  explicit Gce(auth::CredentialsPtr creds, clients::httpc::Transport transport = {})
      : creds_(std::move(creds)), transport_(std::move(transport)) {}

  auth::CredentialsPtr GetCredentials() const override { return creds_; }
  Result<ListAvailabilityZonesOutput> ListAvailabilityZones() override;
  Result<ListImagesOutput> ListImages(const ListImagesInput& in) override;
  Result<ListRegionsOutput> ListRegions(const ListRegionsInput& in) override;
  void SetCredentials(auth::CredentialsPtr creds) override;
  std::vector<std::string> SupportedDriveTypes() const override { return {"hdd", "ssd"}; }
  bool SupportsFirewall() const override { return true; }
  bool SupportsStorage() const override { return true; }
  bool SupportsSubnet() const override { return true; }
  bool SupportsVolumes() const override { return true; }
  bool SupportsVpc() const override { return true; }

  // The service-account configuration for the scopes, read from the
  // credentials' JSON text; the key parser's error unchanged.
  Result<clients::gce::JWTConfig> GetConfig(const std::vector<std::string>& scopes);
  // A Compute Engine client (cloud-platform and compute scopes). A bad or
  // refused key shows at the first call, as its token error.
  Result<clients::gce::Compute> GetComputeClient();
  // A Cloud Storage client (devstorage.full_control scope).
  Result<clients::gce::Storage> GetStorageClient();

  // The Compute Engine v1 URL of a resource of the credentials' project:
  // BuildUrl("/global/networks/default") gives
  // https://www.googleapis.com/compute/v1/projects/<project>/global/networks/default.
  std::string BuildUrl(std::string_view path) const;

  // The region of a zone, from the process-wide cache or from
  // compute.zones.get; failures are logged at error level and give "".
  std::string GetRegionByZone(std::string_view zone);

  // europe-west1-b gives europe-west1; a name of fewer than three
  // dash-separated parts is returned unchanged.
  static std::string ShortenAZNameToRegion(std::string_view name);
  // The third path element from the end (the region of a
  // .../regions/<region>/subnetworks/<name> URL); "" for fewer than three.
  static std::string GetSubnetRegionByURL(std::string_view url);

  const std::string& ProjectID() const { return creds_->GceProjectId; }

 private:
  Result<std::string> getRawCredentials();
  Result<std::shared_ptr<clients::gce::TokenSource>> getTokenSource(const std::vector<std::string>& scopes);

  auth::CredentialsPtr creds_;
  clients::httpc::Transport transport_;
  std::mutex mu_;                     // guards raw_
  std::optional<std::string> raw_;    // the credentials' JSON text, made once
};

// A Gce holding the credentials and no JSON text yet.
std::unique_ptr<Gce> NewGce(auth::CredentialsPtr creds);

}  // namespace dravik::cloud
