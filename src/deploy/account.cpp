/*
 * Picks an account object for a cloud name and carries out, through that cloud's client, the calls
 * the deploy job makes itself. NewAccount turns the name into a kind, and the kind's index selects
 * a maker in kMakers; the caller then works through the base class. A derived class overrides the
 * calls its cloud has, and a call it leaves alone lands in the base version, which returns an
 * error naming the call and the cloud. TagFirewall is the one call made of several dependent
 * steps: read the firewall, change it, create the tag, write it back.
 */
#include "deploy/account.h"

#include <array>
#include <utility>

#include "clients/aws/ec2_instances.h"
#include "clients/aws/ec2_subnets.h"
#include "clients/digitalocean/firewalls.h"
#include "clients/digitalocean/tags.h"
#include "clients/gce/firewalls.h"
#include "cloud/aws.h"
#include "cloud/digitalocean.h"
#include "cloud/gce.h"
#include "cloud/kind.h"

namespace dravik::deploy {

namespace {

namespace doapi = clients::digitalocean;
using Strings = std::vector<std::string>;

class AwsAccount final : public Account {
 public:
  AwsAccount(auth::CredentialsPtr creds, clients::httpc::Transport transport)
      : Account(std::string(cloud::Name(cloud::Kind::Aws))), account_(std::move(creds), std::move(transport)) {}

  Result<std::vector<SubnetFacts>> Subnets(const std::string& id) override {
    auto client = account_.GetEC2Client();
    if (!client) return errors::Wrap("getting AWS client", client.error());
    clients::aws::DescribeSubnetsInput in;
    in.SubnetIds = {id};
    auto out = clients::aws::DescribeSubnets(*client, in);
    if (!out) return errors::Wrap("loading subnet #" + id, out.error());
    std::vector<SubnetFacts> found;
    // A missing flag counts as false. Deploy::checkAWSSubnet then refuses the subnet unless the
    // request uses the private network.
    for (const auto& s : out->Subnets) found.push_back({s.SubnetId, s.MapPublicIpOnLaunch.value_or(false)});
    return found;
  }

  Status SetSecurityGroups(const std::string& machine, const Strings& groups) override {
    auto client = account_.GetEC2Client();
    if (!client) return client.error();
    auto out = clients::aws::ModifyInstanceAttribute(*client, {machine, groups});
    if (!out) return out.error();
    return OK();
  }

 private:
  cloud::Aws account_;
};

class GceAccount final : public Account {
 public:
  GceAccount(auth::CredentialsPtr creds, clients::httpc::Transport transport)
      : Account(std::string(cloud::Name(cloud::Kind::Gce))), account_(std::move(creds), std::move(transport)) {}

  // The names are joined into one filter expression, so a single listing covers them all: "out-a"
  // and "in-a" give (name = "out-a") OR (name = "in-a"). With no names the filter stays empty and
  // the listing carries no name condition.
  Result<std::vector<NamedFirewall>> FirewallsNamed(const Strings& names) override {
    auto compute = account_.GetComputeClient();
    if (!compute) return compute.error();
    clients::gce::ListOptions opts;
    for (const auto& n : names) {
      if (!opts.Filter.empty()) opts.Filter += " OR ";
      opts.Filter += "(name = \"" + n + "\")";
    }
    auto list = clients::gce::FirewallsList(*compute, account_.ProjectID(), opts);
    if (!list) return list.error();
    std::vector<NamedFirewall> found;
    for (const auto& fw : list->Items) found.push_back({fw.Name, fw.Direction, fw.TargetTags});
    return found;
  }

 private:
  cloud::Gce account_;
};

class DigitalOceanAccount final : public Account {
 public:
  DigitalOceanAccount(auth::CredentialsPtr creds, clients::httpc::Transport transport)
      : Account(std::string(cloud::Name(cloud::Kind::DigitalOcean))), account_(std::move(creds), std::move(transport)) {}

  Status AddDroplets(const std::string& firewall, const std::vector<std::int64_t>& droplets) override {
    return doapi::Firewalls::AddDroplets(account_.GetClient(), firewall, droplets);
  }

  // Works as read, change, write back. The tag is merged into what the cloud holds now, so a
  // second run with the same firewall finds the tag present and adds no duplicate.
  Status TagFirewall(const std::string& firewall) override {
    const doapi::Client api = account_.GetClient();
    auto fetched = doapi::Firewalls::Get(api, firewall);
    if (!fetched) return fetched.error();
    doapi::Firewall current;
    if (auto st = json::FromValue(*fetched, current); !st) return Wrap("GET firewall " + firewall, st.error());

    const Strings tag{firewall};
    for (auto& r : current.InboundRules) {
      // A rule without a source block gets an empty one first, so that it can carry the tag as
      // well; outbound rules get the same treatment for their destinations.
      if (!r.Sources) r.Sources.emplace();
      r.Sources->Tags = cloud::DigitalOcean::AppendUnique(r.Sources->Tags, tag);
    }
    for (auto& r : current.OutboundRules) {
      if (!r.Destinations) r.Destinations.emplace();
      r.Destinations->Tags = cloud::DigitalOcean::AppendUnique(r.Destinations->Tags, tag);
    }
    // The tag is created before the update that refers to it. When the creation fails the method
    // returns here, and the firewall in the cloud is still as it was fetched.
    if (auto st = account_.CreateTags(tag); !st) return st;
    current.Tags = cloud::DigitalOcean::AppendUnique(current.Tags, tag);

    // The update describes the whole firewall, not a difference. Name, rules and droplet ids are
    // therefore carried over from the fetched copy; leaving one out would drop it from the
    // firewall.
    doapi::FirewallRequest update{current.Name, current.InboundRules, current.OutboundRules, current.DropletIDs,
                                  current.Tags};
    // Changes the request in place, so it has to run before the request is encoded below.
    cloud::DigitalOcean::FixFirewallRequestPorts(update);
    auto updated = doapi::Firewalls::Update(api, firewall, json::Encode(update));
    if (!updated) return updated.error();
    return OK();
  }

  // One request tags all the droplets. The ids are strings here, while AddDroplets takes them as
  // integers, and each entry names its resource type beside the id.
  Status TagDroplets(const std::string& tag, const Strings& droplets) override {
    doapi::TagResourcesRequest req;
    for (const auto& id : droplets) req.Resources.push_back(doapi::TagResource{id, "droplet"});
    return doapi::Tags::TagResources(account_.GetClient(), tag, req);
  }

 private:
  cloud::DigitalOcean account_;
};

// Azure and S3: the job makes no calls of its own there.
class PlainAccount final : public Account {
 public:
  explicit PlainAccount(std::string cloud) : Account(std::move(cloud)) {}
};

using Maker = AccountPtr (*)(auth::CredentialsPtr, clients::httpc::Transport);

// Gives each account class a plain function of the Maker signature, so that kMakers can hold its
// address. Impl must be constructible from credentials and a transport, in that order.
template <class Impl>
AccountPtr Make(auth::CredentialsPtr creds, clients::httpc::Transport transport) {
  return std::make_unique<Impl>(std::move(creds), std::move(transport));
}

// Takes the same arguments as Make to fit the table but drops both: a PlainAccount keeps just the
// cloud's name, for its error texts.
template <cloud::Kind K>
AccountPtr Plain(auth::CredentialsPtr, clients::httpc::Transport) {
  return std::make_unique<PlainAccount>(std::string(cloud::Name(K)));
}

// One row per cloud kind, in the order of cloud::kKinds.
constexpr std::array<Maker, cloud::kKindCount> kMakers = {
    Make<AwsAccount>,                     // aws
    Make<GceAccount>,                     // gce
    Plain<cloud::Kind::Azure>,            // az
    Make<DigitalOceanAccount>,            // do
    Plain<cloud::Kind::S3>,               // s3
};

}  // namespace

// The call's text opens the sentence, so it has to read as a subject: TagFirewall on a cloud named
// x gives "firewall tags is not available on x".
Error Account::unavailable(std::string_view call) const {
  return Error(std::string(call) + " is not available on " + cloud_);
}

Result<std::vector<SubnetFacts>> Account::Subnets(const std::string&) { return unavailable("the subnet check"); }
Status Account::SetSecurityGroups(const std::string&, const Strings&) { return unavailable("security groups"); }
Result<std::vector<NamedFirewall>> Account::FirewallsNamed(const Strings&) {
  return unavailable("the named-firewall listing");
}
Status Account::AddDroplets(const std::string&, const std::vector<std::int64_t>&) {
  return unavailable("droplet attachment");
}
Status Account::TagFirewall(const std::string&) { return unavailable("firewall tags"); }
Status Account::TagDroplets(const std::string&, const Strings&) { return unavailable("droplet tags"); }

// An unknown name is turned away before the table is read, so the index comes from a parsed kind.
// A kind added to cloud::kKinds needs its row in kMakers at the same position, or names would get
// another cloud's account.
Result<AccountPtr> NewAccount(std::string_view cloud, auth::CredentialsPtr creds, clients::httpc::Transport transport) {
  auto kind = cloud::ParseKind(cloud);
  if (!kind) return Error("unknown cloud " + std::string(cloud) + " on deploy account creation");
  return kMakers[cloud::Index(*kind)](std::move(creds), std::move(transport));
}

}  // namespace dravik::deploy
