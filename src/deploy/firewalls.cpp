// The firewall step of the deploy job: which addresses may reach the new
// machines, then the job's own firewall on its cloud, or the caller's named
// firewalls widened, bound to the machines.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "deploy/internal.h"
#include "log/log.h"
#include "tasks/tasks.h"
#include "text/strconv.h"
#include "text/text.h"

namespace dravik::deploy {

namespace {

using Rules = std::vector<firewall::FirewallRule>;
using Strings = std::vector<std::string>;

// Serves two ends: the target of the outbound rules, and the inbound source that setupFirewalls
// adds when the host has no public address.
constexpr const char* kEveryAddress = "0.0.0.0/0";
constexpr const char* kNoPublicAddressWarning =
    "Could not detect public IPv4, please set up firewall rules manually after deployment is done";
constexpr const char* kRangesMessage = "Access to the deployed nodes will be provided for these IP addresses: ";

// Sets these three fields alone; whatever else a rule holds keeps its default. The ranges are
// taken by value and moved in, so a caller's list stays intact for its next rule.
firewall::FirewallRule Rule(const char* type, const char* protocol, Strings ranges) {
  firewall::FirewallRule r;
  r.Type = type;
  r.Protocol = protocol;
  r.IPRanges = std::move(ranges);
  return r;
}

// The DigitalOcean rules: everything out, tcp, udp and icmp in from the ranges.
Rules doTemplate(const Strings& ranges) {
  return {Rule("out", "tcp", {kEveryAddress}), Rule("out", "udp", {kEveryAddress}),
          Rule("out", "icmp", {kEveryAddress}), Rule("in", "tcp", ranges),
          Rule("in", "udp", ranges),           Rule("in", "icmp", ranges)};
}

// The Azure rules: everything in from the ranges, everything out.
Rules azureRules(const Strings& ranges) { return {Rule("in", "-1", ranges), Rule("out", "-1", {kEveryAddress})}; }

// An address list without its empty texts (an empty text is no address).
void appendAddresses(Strings& out, const std::optional<Strings>& addresses) {
  // No list adds nothing, just like an empty one. Entries go to the end of what the output already
  // holds, which lets getFWRanges gather several sources in one list.
  if (!addresses) return;
  for (const auto& a : *addresses)
    if (!a.empty()) out.push_back(a);
}

// A list that holds nothing but empty texts counts as having no address: {""} gives false.
bool hasAddress(const std::optional<Strings>& addresses) {
  return addresses && std::any_of(addresses->begin(), addresses->end(), [](const auto& a) { return !a.empty(); });
}


// The droplet ids of the machines; the first id that is no decimal integer
// gives the parser's error.
Result<std::vector<std::int64_t>> dropletIDs(const std::vector<vm::Instance>& machines) {
  // It is all or nothing: ids "12" and "x7" give the error for "x7", not a list with 12 alone.
  std::vector<std::int64_t> ids;
  ids.reserve(machines.size());
  for (const auto& m : machines) {
    auto id = text::ParseInt64(m.ID);
    if (!id) return id.error();
    ids.push_back(*id);
  }
  return ids;
}

// Ids as text, the form TagDroplets takes; AddDroplets takes the integers of dropletIDs.
Strings machineIDs(const std::vector<vm::Instance>& machines) {
  Strings ids;
  for (const auto& m : machines) ids.push_back(m.ID);
  return ids;
}

// The network of the first machine ("" when there is none).
std::string firstVpc(const std::vector<vm::Instance>& machines) {
  return machines.empty() ? std::string() : machines.front().VpcID;
}

}  // namespace

// Gathers in a fixed order: the host's public addresses, its private ones if it is internal, the
// machines' public ones, then their subnets' ranges. Repeats are kept. A host outside the
// machines' network with one public address, and two machines with one each in a shared subnet,
// give 1 + 2 + 1 = 4 entries where the cloud's row sets subnetRanges.
std::vector<std::string> Deploy::getFWRanges() {
  Strings ranges;
  if (metadataRecord) appendAddresses(ranges, metadataRecord->Network.PublicIP);
  // The host's private addresses mean something to the machines only inside the same network, so
  // they are added only then.
  if (metadataRecord && isInternal()) appendAddresses(ranges, metadataRecord->Network.PrivateIP);

  const auto machines = Instances();
  for (const auto& m : machines) appendAddresses(ranges, m.Network.PublicIP);

  if (!row().subnetRanges) return ranges;
  // A set, because machines often share a subnet; the range of a shared one is then added once for
  // its entry in the listing, not once per machine.
  std::set<std::string> subnetIDs;
  for (const auto& m : machines)
    if (!m.SubnetID.empty()) subnetIDs.insert(m.SubnetID);
  if (subnetIDs.empty()) return ranges;

  // Starting from an error sends a missing client down the same path as a failed listing.
  Result<subnet::ListOutput> subnets = Error("no subnet service");
  if (subnetClient) subnets = subnetClient->List(subnet::ListInput{"", request().UsePrivateNetwork});
  // A failed listing does not fail the deployment: it is logged, and the rules are built from the
  // addresses gathered so far, without subnet ranges.
  if (!subnets) {
    log::Error(Wrap("getting subnet list for firewalls", subnets.error()).Message());
    return ranges;
  }
  if (*subnets)
    for (const auto& s : **subnets)
      if (subnetIDs.count(s.ID) && !s.CIDR.empty()) ranges.push_back(s.CIDR);
  return ranges;
}

// One machine in another network is enough for false, as is a host on no cloud or on a different
// one. With no machines the loop never runs, and a host on a cloud gives true.
bool Deploy::isInternal() const {
  if (!metadataRecord || !metadataRecord->IsCloud) return false;
  for (const auto& m : Instances())
    if (metadataRecord->Cloud != record().Cloud || m.VpcID != metadataRecord->VpcID) return false;
  return true;
}

dravik::Status Deploy::setupFirewalls(const Context& ctx) {
  if (stopped(ctx)) return Error(kStopped);

  Sources sources;
  sources.found = getFWRanges();
  // Both lists are passed on because the steps differ: the DigitalOcean ones build rules from
  // found, the others from allowed.
  sources.allowed = sources.found;
  const bool hostHasPublic = metadataRecord && hasAddress(metadataRecord->Network.PublicIP);
  // Widening needs all three: public access asked for, no public address known for the host, and
  // the open range not listed yet. With one machine address found and no host address, found keeps
  // 1 entry and allowed has 2. On a private network nothing is widened.
  if (!request().UsePrivateNetwork && !hostHasPublic && !text::Contains(sources.allowed, kEveryAddress)) {
    sources.allowed.push_back(kEveryAddress);
    record().AddMessage(kNoPublicAddressWarning, job::MessageType::Warning);
  }
  record().AddMessage(kRangesMessage + fmt::format("{}", fmt::join(sources.allowed, ", ")), job::MessageType::Info);

  // The cloud's row supplies the member function for each case. A null entry means the cloud has
  // no such step, and the run goes on without error.
  FirewallStep step = callerNamedFirewalls() ? row().updateFirewalls : row().createFirewalls;
  if (!step) return OK();
  return (this->*step)(ctx, sources);
}

void Deploy::tellFirewall(const std::string& action, const firewall::Instance& fw) {
  std::string text = action + " firewall " + fw.ID;
  // Where the name doubles as the id it is told once: id "7" with name "web" ends in "7 web", but
  // id and name "web" end in "web".
  if (fw.Name != fw.ID) text += " " + fw.Name;
  record().AddMessage(text, job::MessageType::Info);
}

bool Deploy::keepCreatedFirewall(const firewall::Instance& fw) {
  // The test and the insertion share one exclusive lock. Were they apart, the clean-up could read
  // the list between them and the firewall would be missed by both sides.
  std::unique_lock lock(record().Lock());
  if (cleanStarted) return false;
  firewalls.push_back(fw);
  return true;
}

void Deploy::keepOrRemove(const firewall::Instance& fw) {
  if (keepCreatedFirewall(fw)) return;
  // The clean-up has already read the list: remove the firewall here, the
  // way the clean-up would have, whatever the run's context says.
  Detach detach;
  record().AddMessage("Removing firewall: " + fw.ID, job::MessageType::Info);
  // NotFound counts as removed. Any other failure, a missing client included, is reported so that
  // the caller can remove the firewall by hand.
  Result<std::optional<firewall::DeleteOutput>> deleted = Error("no firewall service");
  if (firewallClient) deleted = firewallClient->Delete(firewall::DeleteInput{fw.ID});
  if (!deleted && !deleted.error().Is(ErrorKind::NotFound)) reportLeftBehind("firewall", fw.ID, deleted.error());
}

dravik::Result<firewall::CreateOutput> Deploy::createFirewall(const firewall::CreateInput& in) {
  // Holds until the function returns, so it covers the whole call. Since a stop cannot cut the
  // call short, callers test stopped() just before it. firewallClient must be set by then.
  Detach detach;
  return firewallClient->Create(in);
}

// --- AWS: one security group, the machines' only group ----------------------------------

dravik::Status Deploy::createAWSFW(const Context& ctx, const Sources& sources) {
  if (stopped(ctx)) return Error(kStopped);
  auto out = createFirewall({"", firewallName(""), firstVpc(Instances()), Rules{Rule("in", "-1", sources.allowed)}, {}});
  if (!out) return out.error();
  const auto& fw = out->Firewall;
  // Must come before the next stop test: by the time the step can return, the group is either
  // listed for the clean-up or already being removed.
  created(fw);
  if (stopped(ctx)) return Error(kStopped);
  const Strings groups{fw.ID};
  // From here the request itself carries the new group's id, and Data() shows it.
  data->VirtualMachines->Firewalls = groups;
  return attachAWSGroups(groups);
}

dravik::Status Deploy::updateAWSFW(const Context&, const Sources& sources) {
  const Strings& groups = request().Firewalls;
  const firewall::CreateInput req{"", firewallName(""), firstVpc(Instances()),
                                  Rules{Rule("in", "-1", sources.allowed)}, {}};
  auto st = tasks::RunAll(groups.size(), [&](std::size_t i) -> Status {
    auto out = firewallClient->Update(groups[i], req);
    if (!out) return out.error();
    tellFirewall("Updated", out->Firewall);
    return OK();
  });
  // Machines are bound only after every group took the new rules; a failed update leaves their
  // groups as they were.
  if (!st) return st;
  return attachAWSGroups(groups);
}

dravik::Status Deploy::attachAWSGroups(const std::vector<std::string>& groups) {
  const auto machines = Instances();
  auto st = tasks::RunAll(machines.size(), [&](std::size_t i) -> Status {
    // The cloud call runs outside the lock, which is held only for the write below. That write
    // finds the machine by id, not by index, as the loop runs over a copy of the list.
    auto attached = account->SetSecurityGroups(machines[i].ID, groups);
    {
      std::unique_lock lock(record().Lock());
      for (auto& m : instances)
        if (m.ID == machines[i].ID) m.Firewalls = groups;
    }
    return attached;
  });
  // Published before the status is returned, so the record's result is refreshed even when binding
  // a machine failed.
  record().SetResult(Instances());
  return st;
}

// --- Compute Engine: an egress and an ingress firewall, bound by target tags ------------

dravik::Status Deploy::createGCEFW(const Context& ctx, const Sources& sources) {
  const auto own = ownFirewallNames();
  // The chosen names are used only if there are at least as many as the job's own; a shorter list
  // is replaced whole, never topped up. names[0] becomes the egress firewall and its tag, names[1]
  // the ingress one, tagged with every name from the second on.
  const Strings names = firewallNames.size() < own.size() ? own : firewallNames;
  const std::string vpcID = firstVpc(Instances());

  if (stopped(ctx)) return Error(kStopped);
  auto egress = createFirewall({"", names[0], vpcID, Rules{Rule("out", "all", {kEveryAddress})}, Strings{names[0]}});
  if (!egress) return egress.error();
  const auto out = egress->Firewall;
  created(out);

  if (stopped(ctx)) return Error(kStopped);
  auto ingress = createFirewall({"", names[1], vpcID, Rules{Rule("in", "all", sources.allowed)},
                                 Strings(names.begin() + 1, names.end())});
  if (ingress) {
    created(ingress->Firewall);
    return OK();
  }

  // Roll back the egress half; it stays listed for the clean-up either way.
  Detach detach;
  auto deleted = firewallClient->Delete(firewall::DeleteInput{out.ID});
  // With the egress half gone, the caller gets the ingress error itself. If the deletion failed
  // too, both errors go to the log and the caller gets a general text.
  if (deleted) return ingress.error();
  tellFirewall("Deleting", out);
  log::Errorf("can't delete GCE firewall {}: {}; {}", out.ID, deleted.error().Message(), ingress.error().Message());
  return Error("couldn't create firewalls, please check GCE console");
}

dravik::Status Deploy::updateGCEFW(const Context&, const Sources& sources) {
  const Strings& named = request().Firewalls;
  const std::string vpcID = firstVpc(Instances());
  // The listing is needed for what the request lacks: each firewall's direction, which picks its
  // rule, and its present tags.
  auto list = account->FirewallsNamed(named);
  if (!list) return list.error();

  // Holds pointers into the listing, which must therefore outlive the tasks below.
  std::vector<const NamedFirewall*> chosen;
  for (const auto& fw : *list)
    if (text::Contains(named, fw.Name) && (fw.Direction == "EGRESS" || fw.Direction == "INGRESS")) chosen.push_back(&fw);

  return tasks::RunAll(chosen.size(), [&](std::size_t i) -> Status {
    const auto& fw = *chosen[i];
    Strings tags = fw.TargetTags;
    // Present tags are sent along and the firewall's own name is added once: on "web", tags {a}
    // become {a, web}, while {web} stays as it is.
    if (!text::Contains(tags, fw.Name)) tags.push_back(fw.Name);
    firewall::CreateInput req{"", fw.Name, vpcID, std::nullopt, tags};
    if (fw.Direction == "EGRESS")
      req.Rules = Rules{Rule("out", "all", {kEveryAddress})};
    else
      req.Rules = Rules{Rule("in", "all", sources.allowed)};
    auto out = firewallClient->Update(fw.Name, req);
    if (!out) return out.error();
    tellFirewall("Updated", out->Firewall);
    return OK();
  });
}

// --- Azure: one network security group, bound by name -----------------------------------

dravik::Status Deploy::createAZFW(const Context& ctx, const Sources& sources) {
  const auto own = ownFirewallNames();
  const Strings names = firewallNames.size() < own.size() ? own : firewallNames;
  const std::string vpcID = firstVpc(Instances());
  if (stopped(ctx)) return Error(kStopped);
  // One group takes names[0], but all the names go along as its tags.
  auto out = createFirewall({"", names[0], vpcID, azureRules(sources.allowed), names});
  if (!out) return out.error();
  created(out->Firewall);
  return OK();
}

dravik::Status Deploy::updateAZFW(const Context&, const Sources& sources) {
  const Strings& named = request().Firewalls;
  const std::string vpcID = firstVpc(Instances());
  return tasks::RunAll(named.size(), [&](std::size_t i) -> Status {
    // Each group gets the same rules and the full list of names: for {a, b} there are two updates,
    // both tagged a and b.
    auto out = firewallClient->Update(named[i], {"", named[i], vpcID, azureRules(sources.allowed), named});
    if (!out) return out.error();
    tellFirewall("Updated", out->Firewall);
    return OK();
  });
}

// --- DigitalOcean: one firewall holding the droplets, its id as their tag ---------------
// The rules are the template over the addresses found: the widening for a
// host without a public address is only told.

dravik::Status Deploy::createDOFW(const Context& ctx, const Sources& sources) {
  auto machines = Instances();
  // Parsed before anything is created, so a malformed id ends the step with no firewall to undo.
  auto ids = dropletIDs(machines);
  if (!ids) return ids.error();

  if (stopped(ctx)) return Error(kStopped);
  auto made = createFirewall({"", firewallName(""), firstVpc(machines), doTemplate(sources.found), std::nullopt});
  if (!made) return made.error();
  const auto fw = made->Firewall;
  created(fw);
  if (stopped(ctx)) return Error(kStopped);

  {
    // Changing the list and copying it under one lock makes the published result show the new
    // firewall on exactly the machines listed at that moment.
    std::unique_lock lock(record().Lock());
    for (auto& m : instances) m.Firewalls = Strings{fw.ID};
    machines = instances;
  }
  record().SetResult(machines);

  // The first failure ends the sequence and leaves the rest undone. The firewall was handed to
  // keepOrRemove above, so no removal is needed here.
  if (auto st = account->AddDroplets(fw.ID, *ids); !st) return st;
  if (auto st = account->TagFirewall(fw.ID); !st) return st;
  return account->TagDroplets(fw.ID, machineIDs(machines));
}

dravik::Status Deploy::updateDOFW(const Context&, const Sources& sources) {
  const auto machines = Instances();
  auto ids = dropletIDs(machines);
  if (!ids) return ids.error();

  const Strings& named = request().Firewalls;
  const Rules rules = doTemplate(sources.found);
  return tasks::RunAll(named.size(), [&](std::size_t i) -> Status {
    // Name and network keep their defaults, unlike in the other clouds' updates; only rules and
    // tags are filled in.
    firewall::CreateInput req;
    req.Rules = rules;
    req.Tags = named;
    auto out = firewallClient->Update(named[i], req);
    if (!out) return out.error();
    const auto& fw = out->Firewall;
    tellFirewall("Updated", fw);
    if (auto st = account->AddDroplets(fw.ID, *ids); !st) return st;
    // Droplets are tagged with the text the caller gave for the firewall, whereas AddDroplets uses
    // the id from the update's answer.
    return account->TagDroplets(named[i], machineIDs(machines));
  });
}

}  // namespace dravik::deploy
