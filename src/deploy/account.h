#pragma once
// The deploy job's own calls on a cloud account, beside the resource
// packages' services: the AWS subnet check and the binding of the job's
// firewalls to its machines (security groups on AWS, the named-firewall
// listing on Compute Engine, droplets and tags on DigitalOcean). Each cloud
// implements the calls it has; the others answer "<call> is not available
// on <cloud>".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credentials.h"
#include "clients/http/client.h"
#include "errors/result.h"

namespace dravik::deploy {

// An AWS subnet as the subnet check reads it.
struct SubnetFacts {
  std::string ID;
  bool MapPublicIpOnLaunch = false;
};

// A Compute Engine firewall found by its name.
struct NamedFirewall {
  std::string Name;
  std::string Direction;  // "EGRESS", "INGRESS", or what the cloud says
  std::vector<std::string> TargetTags;
};

class Account {
 public:
  virtual ~Account() = default;

  // AWS: the subnets with that id. Errors: "getting AWS client: ..." when
  // the account has no client, "loading subnet #<id>: ..." when the cloud
  // refuses the question.
  virtual Result<std::vector<SubnetFacts>> Subnets(const std::string& id);
  // AWS: the machine's security groups become exactly groups.
  virtual Status SetSecurityGroups(const std::string& machine, const std::vector<std::string>& groups);

  // Compute Engine: the firewalls of the first page of a listing filtered
  // by these names.
  virtual Result<std::vector<NamedFirewall>> FirewallsNamed(const std::vector<std::string>& names);

  // DigitalOcean: the droplets join the firewall.
  virtual Status AddDroplets(const std::string& firewall, const std::vector<std::int64_t>& droplets);
  // DigitalOcean: the firewall's id becomes a tag, added once to the
  // firewall and to every source and destination of its rules.
  virtual Status TagFirewall(const std::string& firewall);
  // DigitalOcean: the droplets get the tag.
  virtual Status TagDroplets(const std::string& tag, const std::vector<std::string>& droplets);

 protected:
  explicit Account(std::string cloud) : cloud_(std::move(cloud)) {}

 private:
  Error unavailable(std::string_view call) const;
  std::string cloud_;
};

using AccountPtr = std::unique_ptr<Account>;

// The account of a cloud name over creds, its calls sent through transport
// (empty: libcurl). Any name but aws, gce, az, do and s3 fails with
// "unknown cloud <name> on deploy account creation".
Result<AccountPtr> NewAccount(std::string_view cloud, auth::CredentialsPtr creds,
                              clients::httpc::Transport transport = {});

}  // namespace dravik::deploy
