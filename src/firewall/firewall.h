#pragma once
// Firewalls: one provider-neutral model of a named set of allow rules, the
// service interface with one implementation per cloud name, and its factory.

#include <cstdint>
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

namespace dravik::firewall {

// One allow rule. IPRanges are the sources of an inbound rule and the
// destinations of an outbound one; an absent list is written as null.
struct FirewallRule {
  std::string Type;      // "in" or "out"
  std::string Protocol;  // in the cloud's own vocabulary
  std::optional<std::vector<std::string>> IPRanges;
  std::int64_t FromPort = 0;
  std::int64_t ToPort = 0;

  // "in tcp:22": type, protocol and port text.
  std::string String() const;

  bool operator==(const FirewallRule&) const = default;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("type", &FirewallRule::Type), json::F("protocol", &FirewallRule::Protocol),
                           json::F("ip_ranges", &FirewallRule::IPRanges), json::F("from_port", &FirewallRule::FromPort),
                           json::F("to_port", &FirewallRule::ToPort));
  }
};

// A firewall as a caller asks for it and as a cloud reports it. "id" is what
// Update and Delete accept: the security group id on aws, the name on az and
// gce, the firewall id on do. "tags" is left out when empty.
struct Instance {
  std::string ID;
  std::string Name;
  std::string VpcID;
  std::optional<std::vector<FirewallRule>> Rules;
  std::optional<std::vector<std::string>> Tags;

  bool operator==(const Instance&) const = default;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("id", &Instance::ID), json::F("name", &Instance::Name),
                           json::F("vpc_id", &Instance::VpcID), json::F("rules", &Instance::Rules),
                           json::F("tags", &Instance::Tags, json::kOmitEmpty));
  }
};

using CreateInput = Instance;

struct CreateOutput {
  Instance Firewall;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("firewall", &CreateOutput::Firewall)); }
};

struct DeleteInput {
  std::string ID;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("id", &DeleteInput::ID)); }
};

struct DeleteOutput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

struct ListInput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

// A JSON array of firewalls; null when there is no list.
using ListOutput = std::optional<std::vector<Instance>>;

// The firewall service of one cloud. Implementations keep no mutable state:
// the deploy job calls Update of one object from several tasks at once.
class Firewall {
 public:
  virtual ~Firewall() = default;
  virtual Result<CreateOutput> Create(const CreateInput& in) = 0;
  // Only the error carries meaning; the cloud implementations return no
  // record (answered as null), the s3 one an empty record.
  virtual Result<std::optional<DeleteOutput>> Delete(const DeleteInput& in) = 0;
  virtual Result<ListOutput> List(const ListInput& in) = 0;
  // Adds the input's rules (and tags, where the cloud uses them) to the
  // firewall with that id; never removes a rule.
  virtual Result<CreateOutput> Update(const std::string& id, const CreateInput& in) = 0;
};

// The firewall service of the named cloud over creds. Any name but aws, gce,
// az, do and s3 fails with "unknown cloud <name> on firewall instance creation".
Result<std::unique_ptr<Firewall>> New(std::string_view cloud, auth::CredentialsPtr creds);
const cloud::Factories<Firewall>& Implementations();

}  // namespace dravik::firewall
