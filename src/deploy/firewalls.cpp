// The firewall step of the deploy job: which addresses may reach the new
// machines, then the job's own firewall on its cloud, or the caller's named
// firewalls widened, bound to the machines.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "clients/aws/ec2_instances.h"
#include "clients/digitalocean/firewalls.h"
#include "clients/digitalocean/tags.h"
#include "clients/gce/firewalls.h"
#include "cloud/aws.h"
#include "cloud/digitalocean.h"
#include "cloud/gce.h"
#include "deploy/deploy.h"
#include "log/log.h"
#include "text/strconv.h"
#include "text/text.h"

namespace dravik::deploy {

namespace {

namespace doapi = clients::digitalocean;

using Rules = std::vector<firewall::FirewallRule>;
using Strings = std::vector<std::string>;

constexpr const char* kEveryAddress = "0.0.0.0/0";
constexpr const char* kNoPublicAddressWarning =
    "Could not detect public IPv4, please set up firewall rules manually after deployment is done";
constexpr const char* kRangesMessage = "Access to the deployed nodes will be provided for these IP addresses: ";
constexpr const char* kStopped = "the deploy run was stopped";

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

// An address list without its empty texts (an empty text is no address).
void appendAddresses(Strings& out, const std::optional<Strings>& addresses) {
  if (!addresses) return;
  for (const auto& a : *addresses)
    if (!a.empty()) out.push_back(a);
}

bool hasAddress(const std::optional<Strings>& addresses) {
  return addresses && std::any_of(addresses->begin(), addresses->end(), [](const auto& a) { return !a.empty(); });
}

std::string join(const Strings& list, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += list[i];
  }
  return out;
}

// Runs task(0) ... task(n-1) at once, each on a thread of its own (here, when
// no thread can be had), waits for all of them and returns the first error
// that occurred.
Status parallel(std::size_t n, const std::function<Status(std::size_t)>& task) {
  std::mutex mu;
  std::optional<Error> first;
  auto run = [&](std::size_t i) {
    Status st;
    try {
      st = task(i);
    } catch (const std::exception& e) {
      st = Error(std::string("panic: ") + e.what());
    } catch (...) {
      st = Error("panic: unknown fault");
    }
    if (st) return;
    std::lock_guard lock(mu);
    if (!first) first = st.error();
  };
  std::vector<std::thread> tasks;
  tasks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      tasks.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);
    }
  }
  for (auto& t : tasks) t.join();
  if (first) return *first;
  return OK();
}

// The droplet ids of the machines; the first id that is no decimal integer
// gives the parser's error.
Result<std::vector<std::int64_t>> dropletIDs(const std::vector<vm::Instance>& machines) {
  std::vector<std::int64_t> ids;
  ids.reserve(machines.size());
  for (const auto& m : machines) {
    auto id = text::ParseInt64(m.ID);
    if (!id) return id.error();
    ids.push_back(*id);
  }
  return ids;
}

doapi::TagResourcesRequest dropletTags(const std::vector<vm::Instance>& machines) {
  doapi::TagResourcesRequest req;
  for (const auto& m : machines) req.Resources.push_back(doapi::TagResource{m.ID, "droplet"});
  return req;
}

}  // namespace

std::vector<std::string> Deploy::getFWRanges() {
  Strings ranges;
  if (metadataRecord) appendAddresses(ranges, metadataRecord->Network.PublicIP);
  if (metadataRecord && isInternal()) appendAddresses(ranges, metadataRecord->Network.PrivateIP);

  std::vector<vm::Instance> machines;
  {
    std::shared_lock lock(record().Lock());
    machines = instances;
  }
  for (const auto& m : machines) appendAddresses(ranges, m.Network.PublicIP);

  if (record().Cloud == "do") return ranges;
  std::set<std::string> subnetIDs;
  for (const auto& m : machines)
    if (!m.SubnetID.empty()) subnetIDs.insert(m.SubnetID);
  if (subnetIDs.empty()) return ranges;

  Result<subnet::ListOutput> subnets = Error("no subnet service");
  if (subnetClient) subnets = subnetClient->List(subnet::ListInput{"", request().UsePrivateNetwork});
  if (!subnets) {
    log::Error(Wrap("getting subnet list for firewalls", subnets.error()).Message());
    return ranges;
  }
  if (*subnets)
    for (const auto& s : **subnets)
      if (subnetIDs.count(s.ID) && !s.CIDR.empty()) ranges.push_back(s.CIDR);
  return ranges;
}

bool Deploy::isInternal() const {
  if (!metadataRecord || !metadataRecord->IsCloud) return false;
  std::shared_lock lock(record().Lock());
  for (const auto& m : instances)
    if (metadataRecord->Cloud != record().Cloud || m.VpcID != metadataRecord->VpcID) return false;
  return true;
}

dravik::Status Deploy::setupFirewalls(const job::Context& ctx) {
  if (stopped(ctx)) return Error(kStopped);

  Strings ranges = getFWRanges();
  const Rules rules = doTemplate(ranges);

  const bool hostHasPublic = metadataRecord && hasAddress(metadataRecord->Network.PublicIP);
  if (!request().UsePrivateNetwork && !hostHasPublic && !text::Contains(ranges, kEveryAddress)) {
    ranges.push_back(kEveryAddress);
    record().AddMessage(kNoPublicAddressWarning, job::MessageType::Warning);
  }
  record().AddMessage(kRangesMessage + join(ranges, ", "), job::MessageType::Info);

  const std::string& cloud = record().Cloud;
  const bool named = !request().Firewalls.empty();
  if (cloud == "aws") return createOrUpdateAWSFW(ctx, ranges);
  if (cloud == "gce") return callerNamedFirewalls ? updateGCEFW(ctx, ranges) : createGCEFW(ctx, ranges);
  if (cloud == "az") return callerNamedFirewalls ? updateAZFW(ctx, ranges) : createAZFW(ctx, ranges);
  if (cloud == "do") return named ? updateDOFW(ctx, rules) : createDOFW(ctx, rules);
  return OK();
}

void Deploy::logFirewall(const std::string& action, const std::string& id, const std::string& name,
                         const std::string& vpcID, const std::optional<std::vector<firewall::FirewallRule>>& rules,
                         const std::optional<std::vector<std::string>>& tags) {
  std::string text = action + " firewall " + id;
  if (name != id) text += " " + name;
  record().AddMessage(text, job::MessageType::Info);
  if (!text::EqualFold(action, "created")) return;

  if (keepCreatedFirewall(firewall::Instance{id, name, vpcID, rules, tags})) return;
  // The clean-up has already read the list: remove the firewall here, the
  // way the clean-up would have.
  record().AddMessage("Removing firewall: " + id, job::MessageType::Info);
  Result<std::optional<firewall::DeleteOutput>> deleted = Error("no firewall service");
  if (firewallClient) deleted = firewallClient->Delete(firewall::DeleteInput{id});
  if (!deleted && !deleted.error().Is(ErrorKind::NotFound)) {
    log::Errorf("failed to remove fw {}: {}", id, deleted.error().Message());
    record().AddMessage("Failed to remove firewall " + id + ", please login and remove it manually in the cloud control panel",
                        job::MessageType::Error);
  }
}

dravik::Status Deploy::createOrUpdateAWSFW(const job::Context& ctx, const std::vector<std::string>& ranges) {
  std::vector<vm::Instance> machines;
  {
    std::shared_lock lock(record().Lock());
    machines = instances;
  }
  firewall::CreateInput req;
  req.Name = "k3v-fw-" + request().ClusterName + "-" + record().ID;
  req.VpcID = machines.empty() ? std::string() : machines.front().VpcID;
  req.Rules = Rules{Rule("in", "-1", ranges)};

  Strings groups = request().Firewalls;
  if (!groups.empty()) {
    auto st = parallel(groups.size(), [&](std::size_t i) -> Status {
      auto out = firewallClient->Update(groups[i], req);
      if (!out) return out.error();
      const auto& fw = out->Firewall;
      logFirewall("Updated", fw.ID, fw.Name, fw.VpcID, fw.Rules, fw.Tags);
      return OK();
    });
    if (!st) return st;
  } else {
    if (stopped(ctx)) return Error(kStopped);
    auto out = firewallClient->Create(req);
    if (!out) return out.error();
    const auto& fw = out->Firewall;
    logFirewall("Created", fw.ID, fw.Name, fw.VpcID, fw.Rules, fw.Tags);
    if (stopped(ctx)) return Error(kStopped);
    groups = {fw.ID};
    data->VirtualMachines->Firewalls = groups;
  }

  auto ec2 = cloud::Aws(record().Credentials, env.Transport).GetEC2Client();
  if (!ec2) return ec2.error();

  auto st = parallel(machines.size(), [&](std::size_t i) -> Status {
    auto out = clients::aws::ModifyInstanceAttribute(*ec2, {machines[i].ID, groups});
    {
      std::unique_lock lock(record().Lock());
      for (auto& m : instances)
        if (m.ID == machines[i].ID) m.Firewalls = groups;
    }
    if (!out) return out.error();
    return OK();
  });
  {
    std::shared_lock lock(record().Lock());
    machines = instances;
  }
  record().SetResult(machines);
  return st;
}

dravik::Status Deploy::createGCEFW(const job::Context& ctx, const std::vector<std::string>& ranges) {
  Strings names = firewallNames;
  if (names.size() < 2) {
    const std::string suffix = request().ClusterName + "-" + record().ID;
    names = {"k3v-fw-out-" + suffix, "k3v-fw-in-" + suffix};
  }
  std::string vpcID;
  {
    std::shared_lock lock(record().Lock());
    if (!instances.empty()) vpcID = instances.front().VpcID;
  }

  if (stopped(ctx)) return Error(kStopped);
  firewall::CreateInput egressReq{"", names[0], vpcID, Rules{Rule("out", "all", {kEveryAddress})}, Strings{names[0]}};
  auto egress = firewallClient->Create(egressReq);
  if (!egress) return egress.error();
  const auto out = egress->Firewall;
  logFirewall("Created", out.ID, out.Name, out.VpcID, out.Rules, out.Tags);

  if (stopped(ctx)) return Error(kStopped);
  firewall::CreateInput ingressReq{"", names[1], vpcID, Rules{Rule("in", "all", ranges)},
                                   Strings(names.begin() + 1, names.end())};
  auto ingress = firewallClient->Create(ingressReq);
  if (ingress) {
    const auto& in = ingress->Firewall;
    logFirewall("Created", in.ID, in.Name, in.VpcID, in.Rules, in.Tags);
    return OK();
  }

  // Roll back the egress half; it stays listed for the clean-up either way.
  auto deleted = firewallClient->Delete(firewall::DeleteInput{out.ID});
  if (deleted) return ingress.error();
  logFirewall("Deleting", out.ID, out.Name, out.VpcID, out.Rules, out.Tags);
  log::Errorf("can't delete GCE firewall {}: {}; {}", out.ID, deleted.error().Message(), ingress.error().Message());
  return Error("couldn't create firewalls, please check GCE console");
}

dravik::Status Deploy::updateGCEFW(const job::Context&, const std::vector<std::string>& ranges) {
  const Strings& named = request().Firewalls;
  std::string vpcID;
  {
    std::shared_lock lock(record().Lock());
    if (!instances.empty()) vpcID = instances.front().VpcID;
  }

  cloud::Gce account(record().Credentials, env.Transport);
  auto compute = account.GetComputeClient();
  if (!compute) return compute.error();

  Strings terms;
  for (const auto& n : named) terms.push_back("(name = \"" + n + "\")");
  clients::gce::ListOptions opts;
  opts.Filter = join(terms, " OR ");
  auto list = clients::gce::FirewallsList(*compute, account.ProjectID(), opts);
  if (!list) return list.error();

  std::vector<const clients::gce::Firewall*> chosen;
  for (const auto& fw : list->Items)
    if (text::Contains(named, fw.Name) && (fw.Direction == "EGRESS" || fw.Direction == "INGRESS")) chosen.push_back(&fw);

  return parallel(chosen.size(), [&](std::size_t i) -> Status {
    const auto& fw = *chosen[i];
    Strings tags = fw.TargetTags;
    if (!text::Contains(tags, fw.Name)) tags.push_back(fw.Name);
    firewall::CreateInput req{"", fw.Name, vpcID, std::nullopt, tags};
    if (fw.Direction == "EGRESS")
      req.Rules = Rules{Rule("out", "all", {kEveryAddress})};
    else
      req.Rules = Rules{Rule("in", "all", ranges)};
    auto out = firewallClient->Update(fw.Name, req);
    if (!out) return out.error();
    const auto& u = out->Firewall;
    logFirewall("Updated", u.ID, u.Name, u.VpcID, u.Rules, u.Tags);
    return OK();
  });
}

namespace {
Rules azureRules(const Strings& ranges) { return {Rule("in", "-1", ranges), Rule("out", "-1", {kEveryAddress})}; }
}  // namespace

dravik::Status Deploy::createAZFW(const job::Context& ctx, const std::vector<std::string>& ranges) {
  Strings names = firewallNames;
  if (names.empty()) names = {"k3v-fw-" + request().ClusterName + "-" + record().ID};
  std::string vpcID;
  {
    std::shared_lock lock(record().Lock());
    if (!instances.empty()) vpcID = instances.front().VpcID;
  }
  if (stopped(ctx)) return Error(kStopped);
  auto out = firewallClient->Create(firewall::CreateInput{"", names[0], vpcID, azureRules(ranges), names});
  if (!out) return out.error();
  const auto& fw = out->Firewall;
  logFirewall("Created", fw.ID, fw.Name, fw.VpcID, fw.Rules, fw.Tags);
  return OK();
}

dravik::Status Deploy::updateAZFW(const job::Context&, const std::vector<std::string>& ranges) {
  const Strings& named = request().Firewalls;
  std::string vpcID;
  {
    std::shared_lock lock(record().Lock());
    if (!instances.empty()) vpcID = instances.front().VpcID;
  }
  return parallel(named.size(), [&](std::size_t i) -> Status {
    auto out = firewallClient->Update(named[i], firewall::CreateInput{"", named[i], vpcID, azureRules(ranges), named});
    if (!out) return out.error();
    const auto& fw = out->Firewall;
    logFirewall("Updated", fw.ID, fw.Name, fw.VpcID, fw.Rules, fw.Tags);
    return OK();
  });
}

dravik::Status Deploy::createDOFW(const job::Context& ctx, const std::vector<firewall::FirewallRule>& rules) {
  std::vector<vm::Instance> machines;
  {
    std::shared_lock lock(record().Lock());
    machines = instances;
  }
  auto ids = dropletIDs(machines);
  if (!ids) return ids.error();

  if (stopped(ctx)) return Error(kStopped);
  firewall::CreateInput req{"", "k3v-fw-" + request().ClusterName + "-" + record().ID,
                            machines.empty() ? std::string() : machines.front().VpcID, rules, std::nullopt};
  auto created = firewallClient->Create(req);
  if (!created) return created.error();
  const auto fw = created->Firewall;
  logFirewall("Created", fw.ID, fw.Name, fw.VpcID, fw.Rules, fw.Tags);
  if (stopped(ctx)) return Error(kStopped);

  {
    std::unique_lock lock(record().Lock());
    for (auto& m : instances) m.Firewalls = Strings{fw.ID};
    machines = instances;
  }
  record().SetResult(machines);

  cloud::DigitalOcean account(record().Credentials, env.Transport);
  const doapi::Client api = account.GetClient();
  if (auto st = doapi::Firewalls::AddDroplets(api, fw.ID, *ids); !st) return st;

  auto fetched = doapi::Firewalls::Get(api, fw.ID);
  if (!fetched) return fetched.error();
  doapi::Firewall current;
  if (auto st = json::FromValue(*fetched, current); !st) return Wrap("GET firewall " + fw.ID, st.error());

  const Strings tag{fw.ID};
  for (auto& r : current.InboundRules) {
    if (!r.Sources) r.Sources.emplace();
    r.Sources->Tags = cloud::DigitalOcean::AppendUnique(r.Sources->Tags, tag);
  }
  for (auto& r : current.OutboundRules) {
    if (!r.Destinations) r.Destinations.emplace();
    r.Destinations->Tags = cloud::DigitalOcean::AppendUnique(r.Destinations->Tags, tag);
  }
  if (auto st = account.CreateTags(tag); !st) return st;
  current.Tags = cloud::DigitalOcean::AppendUnique(current.Tags, tag);

  doapi::FirewallRequest update{current.Name, current.InboundRules, current.OutboundRules, current.DropletIDs,
                                current.Tags};
  cloud::DigitalOcean::FixFirewallRequestPorts(update);
  auto updated = doapi::Firewalls::Update(api, fw.ID, json::Encode(update));
  if (!updated) return updated.error();

  return doapi::Tags::TagResources(api, fw.ID, dropletTags(machines));
}

dravik::Status Deploy::updateDOFW(const job::Context&, const std::vector<firewall::FirewallRule>& rules) {
  std::vector<vm::Instance> machines;
  {
    std::shared_lock lock(record().Lock());
    machines = instances;
  }
  auto ids = dropletIDs(machines);
  if (!ids) return ids.error();

  const Strings& named = request().Firewalls;
  const doapi::Client api = cloud::DigitalOcean(record().Credentials, env.Transport).GetClient();
  const auto tagRequest = dropletTags(machines);
  return parallel(named.size(), [&](std::size_t i) -> Status {
    firewall::CreateInput req;
    req.Rules = rules;
    req.Tags = named;
    auto out = firewallClient->Update(named[i], req);
    if (!out) return out.error();
    const auto& fw = out->Firewall;
    logFirewall("Updated", fw.ID, fw.Name, fw.VpcID, fw.Rules, fw.Tags);
    if (auto st = doapi::Firewalls::AddDroplets(api, fw.ID, *ids); !st) return st;
    return doapi::Tags::TagResources(api, named[i], tagRequest);
  });
}

}  // namespace dravik::deploy
