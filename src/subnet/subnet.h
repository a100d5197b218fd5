#pragma once
// Subnets: records, the service interface with one implementation per cloud
// name, and its factory.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/credentials.h"
#include "cloud/factories.h"
#include "errors/result.h"
#include "json/json.h"

namespace dravik::subnet {

// One subnet. ID is the AWS subnet id, the GCE subnet name, or on Azure the
// virtual network's name, " - ", the subnet's name. AvailibilityZone is the
// AWS zone, the GCE region, empty on Azure. AutoAssignPublicIp is only read
// in a creation request; listed records leave it absent (null).
struct Instance {
  std::string ID;
  std::string Name;
  std::string AvailibilityZone;
  std::string VpcID;
  std::string Status;
  std::string CIDR;
  std::optional<bool> AutoAssignPublicIp;

  bool operator==(const Instance&) const = default;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("id", &Instance::ID), json::F("name", &Instance::Name),
                           json::F("az", &Instance::AvailibilityZone), json::F("vpc_id", &Instance::VpcID),
                           json::F("status", &Instance::Status), json::F("cidr", &Instance::CIDR),
                           json::F("auto_assign_public_ip", &Instance::AutoAssignPublicIp));
  }
};

using CreateInput = Instance;
using CreateOutput = Instance;

// The list filter.
struct ListInput {
  std::string Region;
  bool ShowPrivate = false;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("region", &ListInput::Region), json::F("show_private", &ListInput::ShowPrivate));
  }
};

// A JSON array of subnets; every implementation answers a list, so an empty
// result is [].
using ListOutput = std::optional<std::vector<Instance>>;

struct DeleteInput {
  std::string ID;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("id", &DeleteInput::ID)); }
};

struct DeleteOutput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

class Subnet {
 public:
  virtual ~Subnet() = default;
  virtual Result<CreateOutput> Create(const CreateInput& in) = 0;
  virtual Result<DeleteOutput> Delete(const DeleteInput& in) = 0;
  virtual Result<ListOutput> List(const ListInput& in) = 0;
};

// The subnet service of aws, gce, az or s3 over creds. "do" fails with
// "digitalocean does not support subnets"; any other name with
// "unknown cloud <name> on creating subnet instance".
Result<std::unique_ptr<Subnet>> New(std::string_view cloud, auth::CredentialsPtr creds);
const cloud::Factories<Subnet>& Implementations();

}  // namespace dravik::subnet
