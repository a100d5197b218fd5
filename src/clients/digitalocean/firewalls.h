#pragma once
// Cloud firewalls of the DigitalOcean API: the request that creates or
// replaces a firewall, and the firewall as the API answers it.
//
// A rule round-trips unchanged: every member the API gives a rule or a rule
// target is kept, so a firewall read and sent back (an update replaces the
// whole firewall) loses no droplet, load balancer, cluster or action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clients/digitalocean/client.h"

namespace dravik::clients::digitalocean {

// Where inbound traffic may come from ("sources") or outbound traffic may go
// ("destinations"). Each list is left out when empty.
struct FirewallRuleTarget {
  std::vector<std::string> Addresses{};
  std::vector<std::int64_t> DropletIDs{};
  std::vector<std::string> LoadBalancerUIDs{};
  std::vector<std::string> KubernetesIDs{};
  std::vector<std::string> Tags{};

  static constexpr auto JsonFields() {
    using T = FirewallRuleTarget;
    return std::make_tuple(json::F("addresses", &T::Addresses, json::kOmitEmpty),
                           json::F("droplet_ids", &T::DropletIDs, json::kOmitEmpty),
                           json::F("load_balancer_uids", &T::LoadBalancerUIDs, json::kOmitEmpty),
                           json::F("kubernetes_ids", &T::KubernetesIDs, json::kOmitEmpty),
                           json::F("tags", &T::Tags, json::kOmitEmpty));
  }
};

// "ports": one port ("22"), a range ("8000-9000"), "all", or "0" (every port,
// as the API reads it back); no ports for "icmp".
struct InboundRule {
  std::string Protocol{};
  std::string PortRange{};
  std::string Action{};  // "allow" or "deny"; left out, the API takes "allow"
  std::optional<FirewallRuleTarget> Sources{};

  static constexpr auto JsonFields() {
    using T = InboundRule;
    return std::make_tuple(json::F("protocol", &T::Protocol, json::kOmitEmpty),
                           json::F("ports", &T::PortRange, json::kOmitEmpty),
                           json::F("action", &T::Action, json::kOmitEmpty),
                           json::F("sources", &T::Sources, json::kOmitEmpty));
  }
};

struct OutboundRule {
  std::string Protocol{};
  std::string PortRange{};
  std::string Action{};
  std::optional<FirewallRuleTarget> Destinations{};

  static constexpr auto JsonFields() {
    using T = OutboundRule;
    return std::make_tuple(json::F("protocol", &T::Protocol, json::kOmitEmpty),
                           json::F("ports", &T::PortRange, json::kOmitEmpty),
                           json::F("action", &T::Action, json::kOmitEmpty),
                           json::F("destinations", &T::Destinations, json::kOmitEmpty));
  }
};

// The body of a firewall creation (POST /v2/firewalls) or update
// (PUT /v2/firewalls/{id}, which replaces every member).
struct FirewallRequest {
  std::string Name{};
  std::vector<InboundRule> InboundRules{};
  std::vector<OutboundRule> OutboundRules{};
  std::vector<std::int64_t> DropletIDs{};
  std::vector<std::string> Tags{};

  static constexpr auto JsonFields() {
    using T = FirewallRequest;
    return std::make_tuple(json::F("name", &T::Name), json::F("inbound_rules", &T::InboundRules),
                           json::F("outbound_rules", &T::OutboundRules), json::F("droplet_ids", &T::DropletIDs),
                           json::F("tags", &T::Tags));
  }
};

// A firewall as the API answers it ({"firewall": {...}}, {"firewalls": [...]}).
struct Firewall {
  std::string ID{};
  std::string Name{};
  std::string Status{};
  std::vector<InboundRule> InboundRules{};
  std::vector<OutboundRule> OutboundRules{};
  std::vector<std::int64_t> DropletIDs{};
  std::vector<std::string> Tags{};
  std::string CreatedAt{};

  static constexpr auto JsonFields() {
    using T = Firewall;
    return std::make_tuple(json::F("id", &T::ID), json::F("name", &T::Name), json::F("status", &T::Status),
                           json::F("inbound_rules", &T::InboundRules), json::F("outbound_rules", &T::OutboundRules),
                           json::F("droplet_ids", &T::DropletIDs), json::F("tags", &T::Tags),
                           json::F("created_at", &T::CreatedAt));
  }
};

// The body of AddDroplets.
struct FirewallDropletsRequest {
  std::vector<std::int64_t> DropletIDs{};

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("droplet_ids", &FirewallDropletsRequest::DropletIDs));
  }
};

namespace Firewalls {

// GET /v2/firewalls: one page of the account's firewalls.
Result<Page<Firewall>> List(const Client& api, const ListOptions& opt = {});
// POST /v2/firewalls: creates the firewall of req; the firewall as answered.
Result<Firewall> Create(const Client& api, const FirewallRequest& req);
// GET /v2/firewalls/{id}: the firewall as the API answers it, every member
// kept, so that an update can send back what it does not change.
Result<json::Value> Get(const Client& api, std::string_view id);
// PUT /v2/firewalls/{id}: replaces the whole firewall with the JSON object
// firewall (members it lacks are reset); the firewall as answered.
Result<Firewall> Update(const Client& api, std::string_view id, const json::Value& firewall);
// DELETE /v2/firewalls/{id}
Status Delete(const Client& api, std::string_view id);
// POST /v2/firewalls/{id}/droplets: puts the droplets behind the firewall
// (no content answered).
Status AddDroplets(const Client& api, std::string_view id, const std::vector<std::int64_t>& droplet_ids);

}  // namespace Firewalls

}  // namespace dravik::clients::digitalocean
