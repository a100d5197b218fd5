#pragma once
// The DigitalOcean account over one request's or job's credentials. It reads
// only the credentials' token and caches nothing: every operation that needs
// the API makes a new client.

#include <string>
#include <vector>

#include "clients/digitalocean/client.h"
#include "clients/digitalocean/firewalls.h"
#include "cloud/cloud.h"

namespace dravik::cloud {

class DigitalOcean final : public Cloud {
 public:
  // transport: how the clients made here send (empty: libcurl; tests give a fake).
  explicit DigitalOcean(auth::CredentialsPtr creds, clients::httpc::Transport transport = {})
      : creds_(std::move(creds)), transport_(std::move(transport)) {}

  auth::CredentialsPtr GetCredentials() const override { return creds_; }
  // Empty: DigitalOcean has no zones.
  Result<ListAvailabilityZonesOutput> ListAvailabilityZones() override;
  // The slugs of the distribution images (first page of 1000), in answer order.
  Result<ListImagesOutput> ListImages(const ListImagesInput& in) override;
  // The slugs of the regions marked available (first page at the API's size), in answer order.
  Result<ListRegionsOutput> ListRegions(const ListRegionsInput& in) override;
  void SetCredentials(auth::CredentialsPtr creds) override { creds_ = std::move(creds); }
  std::vector<std::string> SupportedDriveTypes() const override { return {"ssd"}; }
  bool SupportsFirewall() const override { return true; }
  bool SupportsStorage() const override { return false; }
  bool SupportsSubnet() const override { return false; }
  bool SupportsVolumes() const override { return true; }
  bool SupportsVpc() const override { return false; }

  // A new API client authorised by the credentials' token. Contacts nothing
  // and cannot fail; a bad token shows as the failure of the first call.
  clients::digitalocean::Client GetClient() const;

  // Creates every named tag, one concurrent request per name over one
  // client, and waits for all of them. Returns the first error reported; the
  // other tags are still created. No names: nothing is made or sent.
  Status CreateTags(const std::vector<std::string>& names) const;

  // list with each of more appended that it does not hold yet (exact
  // comparison, in order); entries of list are never removed or reordered.
  static std::vector<std::string> AppendUnique(std::vector<std::string> list, const std::vector<std::string>& more);

  // On every inbound and then outbound rule: protocol "icmp" gets no ports,
  // any other rule with ports "0" gets "all". Returns the same request.
  static clients::digitalocean::FirewallRequest& FixFirewallRequestPorts(clients::digitalocean::FirewallRequest& req);

 private:
  auth::CredentialsPtr creds_;
  clients::httpc::Transport transport_;
};

}  // namespace dravik::cloud
