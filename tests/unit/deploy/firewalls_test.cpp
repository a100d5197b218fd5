// The deploy job's firewall step: the source ranges, the widening for a host
// without a public address, and the firewall calls on every cloud, over the
// fake world (firewall and subnet services) with recorded answers for the
// calls the job makes on the accounts itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "job/common_job.h"

namespace dravik::deploy {
namespace {

using A = DeployTestAccess;
using Strings = std::vector<std::string>;
using Rules = std::vector<firewall::FirewallRule>;
using dravik::testing::RecordedCloud;
using testing::World;
using testing::WorldPtr;

constexpr const char* kWarning =
    "Could not detect public IPv4, please set up firewall rules manually after deployment is done";
constexpr const char* kRanges = "Access to the deployed nodes will be provided for these IP addresses: ";

firewall::FirewallRule R(const char* type, const char* protocol, Strings ranges) {
  firewall::FirewallRule r;
  r.Type = type;
  r.Protocol = protocol;
  r.IPRanges = std::move(ranges);
  return r;
}

vm::Instance Machine(std::string id, std::string vpc, Strings pub, Strings priv = {}, std::string subnet = {}) {
  vm::Instance m;
  m.ID = std::move(id);
  m.Name = "node-" + m.ID;
  m.VpcID = std::move(vpc);
  m.SubnetID = std::move(subnet);
  m.Network.PublicIP = std::move(pub);
  m.Network.PrivateIP = std::move(priv);
  return m;
}

subnet::Instance Subnet(std::string id, std::string cidr) {
  subnet::Instance s;
  s.ID = std::move(id);
  s.CIDR = std::move(cidr);
  return s;
}

metadata::GetOutput Host(Strings pub, Strings priv = {}, bool isCloud = false, std::string cloud = {},
                         std::string vpc = {}) {
  metadata::GetOutput h;
  h.IsCloud = isCloud;
  h.Cloud = std::move(cloud);
  h.VpcID = std::move(vpc);
  h.Network.PublicIP = std::move(pub);
  h.Network.PrivateIP = std::move(priv);
  return h;
}

WorldPtr WorldOver(std::string fixtures) {
  auto w = std::make_shared<World>();
  w->cloud = RecordedCloud(std::move(fixtures));
  return w;
}

// One deploy job of a cloud over the fake world, its services made, its
// machines and host record given, and a recorded cloud (folder fixtures)
// for its own account calls.
struct Job {
  WorldPtr w;
  job::CommonJobPtr rec;
  std::shared_ptr<Deploy> d;
  RecordedCloud& cloud = w->cloud;
  testing::Stoppable ctx;

  Job(const std::string& cloudName, vm::CreateInput vms, std::vector<vm::Instance> machines,
      std::optional<metadata::GetOutput> host, std::string fixtures = {})
      : w(WorldOver(std::move(fixtures))) {
    job::testing::UseTestDatabase();
    auto r = job::NewCommonJob("{}", cloudName, testing::AccountCreds());
    if (!r) throw std::runtime_error(r.error().Message());
    rec = *r;
    auto input = std::make_shared<DeployInput>();
    input->VirtualMachines = std::move(vms);
    d = std::make_shared<Deploy>(rec, input, testing::FakeEnv(w));
    if (auto st = A::initClients(*d); !st) throw std::runtime_error(st.error().Message());
    A::instances(*d) = std::move(machines);
    A::metadataRecord(*d) = std::move(host);
  }

  Status Run() { return A::setupFirewalls(*d, ctx); }

  std::vector<std::pair<job::MessageType, std::string>> Messages() const {
    std::vector<std::pair<job::MessageType, std::string>> out;
    for (const auto& m : rec->GetMessages()) out.emplace_back(m->Type, m->Message);
    return out;
  }
  Strings Texts() const {
    Strings out;
    for (const auto& m : rec->GetMessages()) out.push_back(m->Message);
    return out;
  }
  bool HasMessage(const std::string& text) const {
    auto t = Texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  std::string ResultJson() const {
    std::shared_lock lock(rec->Lock());
    return rec->Result.bytes.value_or("");
  }
  std::string ID() const { return rec->ID; }
};

// JSON for comparisons that ignore member order.
nlohmann::json J(const std::string& text) { return nlohmann::json::parse(text); }

vm::CreateInput Request(Strings firewalls = {}, bool privateNetwork = false) {
  vm::CreateInput in;
  in.ClusterName = "c1";
  in.Firewalls = std::move(firewalls);
  in.UsePrivateNetwork = privateNetwork;
  return in;
}

// --- source ranges and their message -------------------------------------------

TEST(DeployFirewallRanges, HostThenMachinesInOrderWithDuplicatesAndNoEmptyTexts) {
  // "s3" has no firewall step of its own: only the ranges and their messages.
  Job j("s3", Request(), {Machine("1", "v", {"2.2.2.2", ""}), Machine("2", "v", {"1.1.1.1"})},
        Host({"", "1.1.1.1"}, {"10.0.0.9"}));
  ASSERT_TRUE(j.Run());
  EXPECT_EQ(j.Messages(), (decltype(j.Messages()){
                              {job::MessageType::Info, std::string(kRanges) + "1.1.1.1, 2.2.2.2, 1.1.1.1"}}));
  EXPECT_TRUE(j.w->FirewallCalls().empty());
  EXPECT_TRUE(j.w->subnetLists.empty());  // no machine has a subnet id
}

TEST(DeployFirewallRanges, PrivateAddressesOfAnInternalHost) {
  struct Case {
    const char* name;
    metadata::GetOutput host;
    std::vector<vm::Instance> machines;
    Strings want;
  };
  const Case cases[] = {
      {"same cloud and VPC as every machine",
       Host({"1.1.1.1"}, {"10.0.0.5", ""}, true, "aws", "vpc-1"),
       {Machine("i-1", "vpc-1", {"3.3.3.3"}), Machine("i-2", "vpc-1", {})},
       {"1.1.1.1", "10.0.0.5", "3.3.3.3"}},
      {"one machine in another VPC",
       Host({"1.1.1.1"}, {"10.0.0.5"}, true, "aws", "vpc-1"),
       {Machine("i-1", "vpc-1", {"3.3.3.3"}), Machine("i-2", "vpc-2", {})},
       {"1.1.1.1", "3.3.3.3"}},
      {"host in another cloud", Host({"1.1.1.1"}, {"10.0.0.5"}, true, "gce", "vpc-1"),
       {Machine("i-1", "vpc-1", {"3.3.3.3"})}, {"1.1.1.1", "3.3.3.3"}},
      {"host not in a cloud", Host({"1.1.1.1"}, {"10.0.0.5"}, false, "aws", "vpc-1"),
       {Machine("i-1", "vpc-1", {"3.3.3.3"})}, {"1.1.1.1", "3.3.3.3"}},
  };
  for (const auto& c : cases) {
    Job j("aws", Request(), c.machines, c.host);
    EXPECT_EQ(A::getFWRanges(*j.d), c.want) << c.name;
  }
}

TEST(DeployFirewallRanges, SubnetRangesOfTheMachinesSubnets) {
  Job j("gce", Request({}, true), {Machine("1", "v", {"3.3.3.3"}, {}, "sub-a"), Machine("2", "v", {}, {}, "")},
        Host({"1.1.1.1"}));
  j.w->subnets = subnet::ListOutput(std::vector<subnet::Instance>{
      Subnet("sub-b", "10.2.0.0/16"),
      Subnet("sub-a", "10.1.0.0/16"),
      Subnet("sub-a", ""),
      Subnet("sub-a", "10.9.0.0/16"),
  });
  EXPECT_EQ(A::getFWRanges(*j.d), (Strings{"1.1.1.1", "3.3.3.3", "10.1.0.0/16", "10.9.0.0/16"}));
  ASSERT_EQ(j.w->subnetLists.size(), 1u);
  EXPECT_EQ(j.w->subnetLists[0].Region, "");
  EXPECT_TRUE(j.w->subnetLists[0].ShowPrivate);  // the request's use_private_network
}

TEST(DeployFirewallRanges, ASubnetListingFailureIsOnlyLogged) {
  Job j("s3", Request(), {Machine("1", "v", {"3.3.3.3"}, {}, "sub-a")}, Host({"1.1.1.1"}));
  j.w->subnets = Error("listing refused");
  ASSERT_TRUE(j.Run());
  EXPECT_EQ(j.w->subnetLists.size(), 1u);
  EXPECT_EQ(j.Texts(), Strings{std::string(kRanges) + "1.1.1.1, 3.3.3.3"});
}

TEST(DeployFirewallRanges, NoSubnetListOnDigitalOcean) {
  Job j("do", Request(), {Machine("abc", "v", {"3.3.3.3"}, {}, "sub-a")}, Host({"1.1.1.1"}));
  EXPECT_EQ(A::getFWRanges(*j.d), (Strings{"1.1.1.1", "3.3.3.3"}));
  EXPECT_EQ(A::subnetClient(*j.d), nullptr);
}

// --- widening ------------------------------------------------------------------------

TEST(DeployFirewallWidening, HostWithoutPublicAddress) {
  struct Case {
    const char* name;
    std::optional<metadata::GetOutput> host;
    bool privateNetwork;
    Strings subnetCidrs;
    bool widened;
    std::string ranges;
  };
  const Case cases[] = {
      {"no public address", Host({}, {"10.0.0.1"}), false, {}, true, "3.3.3.3, 0.0.0.0/0"},
      {"only an empty address text", Host({""}), false, {}, true, "3.3.3.3, 0.0.0.0/0"},
      {"no host record", std::nullopt, false, {}, true, "3.3.3.3, 0.0.0.0/0"},
      {"private network", Host({}), true, {}, false, "3.3.3.3"},
      {"host with a public address", Host({"1.1.1.1"}), false, {}, false, "1.1.1.1, 3.3.3.3"},
      {"every address already allowed", Host({}), false, {"0.0.0.0/0"}, false, "3.3.3.3, 0.0.0.0/0"},
  };
  for (const auto& c : cases) {
    Job j("s3", Request({}, c.privateNetwork), {Machine("1", "v", {"3.3.3.3"}, {}, "sub-a")}, c.host);
    std::vector<subnet::Instance> subnets;
    for (const auto& cidr : c.subnetCidrs) subnets.push_back(Subnet("sub-a", cidr));
    j.w->subnets = subnet::ListOutput(subnets);
    ASSERT_TRUE(j.Run()) << c.name;
    decltype(j.Messages()) want;
    if (c.widened) want.emplace_back(job::MessageType::Warning, kWarning);
    want.emplace_back(job::MessageType::Info, kRanges + c.ranges);
    EXPECT_EQ(j.Messages(), want) << c.name;
  }
}

TEST(DeployFirewallWidening, OpensAwsGceAndAzureButNotTheDigitalOceanTemplate) {
  {
    Job j("aws", Request(), {Machine("i-1", "vpc-1", {"3.3.3.3"})}, Host({}), "aws/ec2");
    j.cloud.OnAction("ModifyInstanceAttribute", "modify_instance_attribute.xml");
    ASSERT_TRUE(j.Run());
    ASSERT_EQ(j.w->FirewallCalls("create").size(), 1u);
    EXPECT_EQ(j.w->FirewallCalls("create")[0].in.Rules, (Rules{R("in", "-1", {"3.3.3.3", "0.0.0.0/0"})}));
  }
  {
    Job j("az", Request(), {Machine("m1", "vn - s", {"3.3.3.3"})}, Host({}));
    A::firewallNames(*j.d) = {"k3v-fw-c1-x"};
    ASSERT_TRUE(j.Run());
    ASSERT_EQ(j.w->FirewallCalls("create").size(), 1u);
    EXPECT_EQ(j.w->FirewallCalls("create")[0].in.Rules->at(0), R("in", "-1", {"3.3.3.3", "0.0.0.0/0"}));
  }
  {
    Job j("do", Request({"fw-a"}), {Machine("101", "", {"3.3.3.3"})}, Host({}), "digitalocean");
    j.cloud.OnBody("POST", "/v2/firewalls/fw-a/droplets", 204, "");
    j.cloud.OnBody("POST", "/v2/tags/fw-a/resources", 204, "");
    ASSERT_TRUE(j.Run());
    auto rules = *j.w->Updated("fw-a").Rules;
    ASSERT_EQ(rules.size(), 6u);
    for (const auto& r : rules) {
      if (r.Type == "in") {
        EXPECT_EQ(r.IPRanges, Strings{"3.3.3.3"}) << r.Protocol;
      }
    }
    EXPECT_TRUE(j.HasMessage(kWarning));
    EXPECT_TRUE(j.HasMessage(std::string(kRanges) + "3.3.3.3, 0.0.0.0/0"));
  }
}

// --- AWS ----------------------------------------------------------------------------

TEST(DeployFirewallAws, CallerNamedGroupsAreUpdatedAndBecomeTheMachinesGroups) {
  Job j("aws", Request({"sg-1", "sg-2"}), {Machine("i-1", "vpc-1", {"3.3.3.3"}), Machine("i-2", "vpc-2", {})},
        Host({"1.1.1.1"}), "aws/ec2");
  j.cloud.OnAction("ModifyInstanceAttribute", "modify_instance_attribute.xml");
  ASSERT_TRUE(j.Run());

  EXPECT_TRUE(j.w->FirewallCalls("create").empty());
  ASSERT_EQ(j.w->FirewallCalls("update").size(), 2u);
  for (const char* id : {"sg-1", "sg-2"}) {
    auto in = j.w->Updated(id);
    EXPECT_EQ(in.Name, "k3v-fw-c1-" + j.ID());
    EXPECT_EQ(in.VpcID, "vpc-1");  // the first machine's
    EXPECT_EQ(in.Rules, (Rules{R("in", "-1", {"1.1.1.1", "3.3.3.3"})}));
    EXPECT_FALSE(in.Tags.has_value());
  }

  auto calls = j.cloud.ActionCalls("ModifyInstanceAttribute");
  ASSERT_EQ(calls.size(), 2u);
  std::set<std::string> machines;
  for (const auto& c : calls) {
    machines.insert(RecordedCloud::FormValue(c.body, "InstanceId"));
    EXPECT_EQ(RecordedCloud::FormValue(c.body, "GroupId.1"), "sg-1");
    EXPECT_EQ(RecordedCloud::FormValue(c.body, "GroupId.2"), "sg-2");
    EXPECT_EQ(RecordedCloud::FormValue(c.body, "GroupId.3"), "");
  }
  EXPECT_EQ(machines, (std::set<std::string>{"i-1", "i-2"}));
  for (const auto& m : j.d->Instances()) EXPECT_EQ(m.Firewalls, (Strings{"sg-1", "sg-2"})) << m.ID;
  EXPECT_TRUE(j.d->Firewalls().empty());  // a caller's group is never removed
  EXPECT_NE(j.ResultJson().find(R"("firewalls":["sg-1","sg-2"])"), std::string::npos) << j.ResultJson();
}

TEST(DeployFirewallAws, CreatesOneGroupAndAttachesIt) {
  Job j("aws", Request(), {Machine("i-1", "vpc-1", {"3.3.3.3"})}, Host({"1.1.1.1"}), "aws/ec2");
  j.w->fwIdPrefix = "sg-";
  j.cloud.OnAction("ModifyInstanceAttribute", "modify_instance_attribute.xml");
  ASSERT_TRUE(j.Run());

  const std::string name = "k3v-fw-c1-" + j.ID();
  ASSERT_EQ(j.w->FirewallCalls("create").size(), 1u);
  EXPECT_EQ(j.w->FirewallCalls("create")[0].in, (firewall::CreateInput{"", name, "vpc-1",
                                                                Rules{R("in", "-1", {"1.1.1.1", "3.3.3.3"})}, {}}));
  EXPECT_TRUE(j.HasMessage("Created firewall sg-" + name + " " + name));
  ASSERT_EQ(j.d->Firewalls().size(), 1u);
  EXPECT_EQ(j.d->Firewalls()[0].ID, "sg-" + name);
  EXPECT_EQ(j.d->Data().VirtualMachines->Firewalls, Strings{"sg-" + name});
  auto calls = j.cloud.ActionCalls("ModifyInstanceAttribute");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(RecordedCloud::FormValue(calls[0].body, "InstanceId"), "i-1");
  EXPECT_EQ(RecordedCloud::FormValue(calls[0].body, "GroupId.1"), "sg-" + name);
  EXPECT_EQ(j.d->Instances()[0].Firewalls, Strings{"sg-" + name});
}

TEST(DeployFirewallAws, FailuresAfterEveryTaskFinished) {
  {  // one update refused: the other is still made, nothing is attached
    Job j("aws", Request({"sg-1", "sg-2"}), {Machine("i-1", "vpc-1", {})}, Host({"1.1.1.1"}), "aws/ec2");
    j.w->fwUpdateErrors["sg-1"] = "sg-1 refused";
    auto st = j.Run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "sg-1 refused");
    EXPECT_EQ(j.w->FirewallCalls("update").size(), 2u);
    EXPECT_TRUE(j.cloud.ActionCalls("ModifyInstanceAttribute").empty());
  }
  {  // one attachment refused: every machine still records the groups
    Job j("aws", Request({"sg-1"}), {Machine("i-1", "vpc-1", {}), Machine("i-2", "vpc-1", {})}, Host({"1.1.1.1"}),
          "aws/ec2");
    j.cloud.OnActionBody("ModifyInstanceAttribute", 400,
                         "<Response><Errors><Error><Code>InvalidGroup.NotFound</Code><Message>no such group</Message>"
                         "</Error></Errors><RequestID>r</RequestID></Response>");
    j.cloud.OnAction("ModifyInstanceAttribute", "modify_instance_attribute.xml");
    auto st = j.Run();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("InvalidGroup.NotFound"), std::string::npos) << st.error().Message();
    EXPECT_EQ(j.cloud.ActionCalls("ModifyInstanceAttribute").size(), 2u);
    for (const auto& m : j.d->Instances()) EXPECT_EQ(m.Firewalls, Strings{"sg-1"}) << m.ID;
  }
}

// --- GCE ----------------------------------------------------------------------------

struct GceCase : Job {
  GceCase() : Job("gce", Request(), {Machine("11", "net-1", {"3.3.3.3"})}, Host({"1.1.1.1"})) {
    A::firewallNames(*d) = {"k3v-fw-out-c1-x", "k3v-fw-in-c1-x"};
  }
};

TEST(DeployFirewallGce, CreatesTheEgressAndIngressPair) {
  GceCase j;
  ASSERT_TRUE(j.Run());
  auto creates = j.w->FirewallCalls("create");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].in, (firewall::CreateInput{"", "k3v-fw-out-c1-x", "net-1",
                                                  Rules{R("out", "all", {"0.0.0.0/0"})}, Strings{"k3v-fw-out-c1-x"}}));
  EXPECT_EQ(creates[1].in, (firewall::CreateInput{"", "k3v-fw-in-c1-x", "net-1",
                                                  Rules{R("in", "all", {"1.1.1.1", "3.3.3.3"})},
                                                  Strings{"k3v-fw-in-c1-x"}}));
  auto fws = j.d->Firewalls();
  ASSERT_EQ(fws.size(), 2u);
  EXPECT_EQ(fws[0].ID, "id-k3v-fw-out-c1-x");
  EXPECT_EQ(fws[1].ID, "id-k3v-fw-in-c1-x");
  EXPECT_TRUE(j.HasMessage("Created firewall id-k3v-fw-out-c1-x k3v-fw-out-c1-x"));
  EXPECT_TRUE(j.HasMessage("Created firewall id-k3v-fw-in-c1-x k3v-fw-in-c1-x"));
}

TEST(DeployFirewallGce, IngressFailureRollsTheEgressBack) {
  struct Case {
    const char* name;
    std::string deleteError;
    std::string want;
    bool deletingMessage;
  };
  const Case cases[] = {
      {"roll-back deleted", "", "quota exceeded", false},
      {"roll-back failed", "delete refused", "couldn't create firewalls, please check GCE console", true},
  };
  for (const auto& c : cases) {
    GceCase j;
    j.w->fwCreateErrors["k3v-fw-in-c1-x"] = "quota exceeded";
    if (!c.deleteError.empty()) j.w->fwDeleteErrors["id-k3v-fw-out-c1-x"] = Error(c.deleteError);
    auto st = j.Run();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Message(), c.want) << c.name;
    auto deletes = j.w->FirewallCalls("delete");
    ASSERT_EQ(deletes.size(), 1u) << c.name;
    EXPECT_EQ(deletes[0].id, "id-k3v-fw-out-c1-x");
    EXPECT_EQ(j.HasMessage("Deleting firewall id-k3v-fw-out-c1-x k3v-fw-out-c1-x"), c.deletingMessage) << c.name;
    // The clean-up is asked to remove the egress half again either way.
    auto fws = j.d->Firewalls();
    ASSERT_EQ(fws.size(), 1u) << c.name;
    EXPECT_EQ(fws[0].ID, "id-k3v-fw-out-c1-x");
  }
}

TEST(DeployFirewallGce, EgressFailureCreatesNothingMore) {
  GceCase j;
  j.w->fwCreateErrors["k3v-fw-out-c1-x"] = "no network";
  auto st = j.Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no network");
  EXPECT_EQ(j.w->FirewallCalls().size(), 1u);
  EXPECT_TRUE(j.d->Firewalls().empty());
}

constexpr const char* kGceToken = R"({"access_token":"gce-token","expires_in":3600,"token_type":"Bearer"})";

TEST(DeployFirewallGce, UpdatesTheNamedFirewallsTheListFinds) {
  Job j("gce", Request({"fw-a", "fw-b", "fw-gone", "fw-odd"}), {Machine("11", "net-1", {"3.3.3.3"})},
        Host({"1.1.1.1"}));
  j.cloud.OnBody("POST", "/token", 200, kGceToken);
  j.cloud.OnBody("GET", "/projects/proj/global/firewalls", 200, R"({
    "kind": "compute#firewallList",
    "items": [
      {"name": "fw-a", "direction": "EGRESS", "targetTags": ["web"], "network": "global/networks/net-1"},
      {"name": "fw-b", "direction": "INGRESS", "sourceRanges": ["9.9.9.9/32"]},
      {"name": "fw-other", "direction": "INGRESS"},
      {"name": "fw-odd", "direction": "SIDEWAYS"}
    ],
    "nextPageToken": "page-2"
  })");
  ASSERT_TRUE(j.Run());

  EXPECT_EQ(j.cloud.Count("GET", "/projects/proj/global/firewalls"), 1u);  // the first page only
  for (const auto& r : j.cloud.Requests()) {
    if (!RecordedCloud::PathOf(r.url).ends_with("/projects/proj/global/firewalls")) continue;
    EXPECT_EQ(RecordedCloud::FormValue(RecordedCloud::QueryOf(r.url), "filter"),
              "%28name%20%3D%20%22fw-a%22%29%20OR%20%28name%20%3D%20%22fw-b%22%29%20OR%20"
              "%28name%20%3D%20%22fw-gone%22%29%20OR%20%28name%20%3D%20%22fw-odd%22%29");
  }

  auto updates = j.w->FirewallCalls("update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(j.w->Updated("fw-a"), (firewall::CreateInput{"", "fw-a", "net-1", Rules{R("out", "all", {"0.0.0.0/0"})},
                                                         Strings{"web", "fw-a"}}));
  EXPECT_EQ(j.w->Updated("fw-b"), (firewall::CreateInput{"", "fw-b", "net-1",
                                                         Rules{R("in", "all", {"1.1.1.1", "3.3.3.3"})},
                                                         Strings{"fw-b"}}));
  EXPECT_TRUE(j.w->FirewallCalls("create").empty());
  EXPECT_TRUE(j.HasMessage("Updated firewall fw-a"));
  EXPECT_TRUE(j.HasMessage("Updated firewall fw-b"));
}

TEST(DeployFirewallGce, AListFailureEndsTheStep) {
  Job j("gce", Request({"fw-a"}), {Machine("11", "net-1", {})}, Host({"1.1.1.1"}));
  j.cloud.OnBody("POST", "/token", 200, kGceToken);
  j.cloud.OnBody("GET", "/projects/proj/global/firewalls", 403,
                 R"({"error":{"code":403,"message":"Required 'compute.firewalls.list' permission","errors":[]}})");
  auto st = j.Run();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("compute.firewalls.list"), std::string::npos) << st.error().Message();
  EXPECT_TRUE(j.w->FirewallCalls().empty());
}

// --- Azure --------------------------------------------------------------------------

TEST(DeployFirewallAzure, CreateAndUpdateRequests) {
  const Rules rules{R("in", "-1", {"1.1.1.1", "3.3.3.3"}), R("out", "-1", {"0.0.0.0/0"})};
  {
    Job j("az", Request(), {Machine("m1", "vn - s", {"3.3.3.3"})}, Host({"1.1.1.1"}));
    A::firewallNames(*j.d) = {"k3v-fw-c1-x"};
    ASSERT_TRUE(j.Run());
    ASSERT_EQ(j.w->FirewallCalls().size(), 1u);
    EXPECT_EQ(j.w->FirewallCalls("create")[0].in,
              (firewall::CreateInput{"", "k3v-fw-c1-x", "vn - s", rules, Strings{"k3v-fw-c1-x"}}));
    ASSERT_EQ(j.d->Firewalls().size(), 1u);
    EXPECT_EQ(j.d->Firewalls()[0].ID, "id-k3v-fw-c1-x");
  }
  {
    Job j("az", Request({"nsg-a", "nsg-b"}), {Machine("m1", "vn - s", {"3.3.3.3"})}, Host({"1.1.1.1"}));
    ASSERT_TRUE(j.Run());
    EXPECT_TRUE(j.w->FirewallCalls("create").empty());
    EXPECT_EQ(j.w->Updated("nsg-a"), (firewall::CreateInput{"", "nsg-a", "vn - s", rules, Strings{"nsg-a", "nsg-b"}}));
    EXPECT_EQ(j.w->Updated("nsg-b"), (firewall::CreateInput{"", "nsg-b", "vn - s", rules, Strings{"nsg-a", "nsg-b"}}));
    EXPECT_TRUE(j.d->Firewalls().empty());
  }
  {  // the names the run chose count as none: a firewall is created
    Job j("az", Request({"k3v-fw-c1-x"}), {Machine("m1", "vn - s", {})}, Host({"1.1.1.1"}));
    A::firewallNames(*j.d) = {"k3v-fw-c1-x"};
    ASSERT_TRUE(j.Run());
    EXPECT_EQ(j.w->FirewallCalls("create").size(), 1u);
    EXPECT_TRUE(j.w->FirewallCalls("update").empty());
  }
}

// --- DigitalOcean ---------------------------------------------------------------------

// The firewall as the API gives it back after the creation with the template.
constexpr const char* kFetched = R"({"firewall": {
  "id": "id-k3v-fw", "name": "k3v-fw-c1", "status": "succeeded",
  "inbound_rules": [
    {"protocol": "tcp", "ports": "0", "sources": {"addresses": ["1.1.1.1"], "tags": ["keep"]}},
    {"protocol": "udp", "ports": "0", "sources": {"addresses": ["1.1.1.1"]}},
    {"protocol": "icmp", "ports": "0", "sources": {"addresses": ["1.1.1.1"], "load_balancer_uids": ["lb-1"]}}],
  "outbound_rules": [
    {"protocol": "tcp", "ports": "0", "destinations": {"addresses": ["0.0.0.0/0", "::/0"]}},
    {"protocol": "udp", "ports": "53", "destinations": {"addresses": ["0.0.0.0/0"], "tags": ["id-k3v-fw"]}},
    {"protocol": "icmp", "destinations": {"addresses": ["0.0.0.0/0"]}}],
  "droplet_ids": [101, 102], "tags": ["team"], "created_at": "2017-05-23T21:24:00Z", "pending_changes": []}})";

TEST(DeployFirewallDigitalOcean, CreateCallSequenceAndUpdateBody) {
  Job j("do", Request(), {Machine("101", "vpc-x", {"3.3.3.3"}), Machine("102", "vpc-y", {""})}, Host({"1.1.1.1"}),
        "digitalocean");
  j.w->fwIdPrefix = "id-";
  // The fake names its firewall "id-" + name; the recorded paths use that id.
  const std::string name = "k3v-fw-c1-" + j.ID();
  const std::string id = "id-" + name;
  const std::string fetched = [&] {
    std::string s = kFetched;
    for (auto p = s.find("id-k3v-fw"); p != std::string::npos; p = s.find("id-k3v-fw", p + id.size()))
      s.replace(p, 9, id);
    return s;
  }();
  j.cloud.OnBody("POST", "/v2/firewalls/" + id + "/droplets", 204, "");
  j.cloud.OnBody("GET", "/v2/firewalls/" + id, 200, fetched);
  j.cloud.On("POST", "/v2/tags", "tag_created_openapi.json", 201);
  j.cloud.On("PUT", "/v2/firewalls/" + id, "firewall_openapi.json");
  j.cloud.OnBody("POST", "/v2/tags/" + id + "/resources", 204, "");
  ASSERT_TRUE(j.Run());

  ASSERT_EQ(j.w->FirewallCalls().size(), 1u);
  const Strings ranges{"1.1.1.1", "3.3.3.3"};
  EXPECT_EQ(j.w->FirewallCalls("create")[0].in,
            (firewall::CreateInput{"", name, "vpc-x",
                                   Rules{R("out", "tcp", {"0.0.0.0/0"}), R("out", "udp", {"0.0.0.0/0"}),
                                         R("out", "icmp", {"0.0.0.0/0"}), R("in", "tcp", ranges),
                                         R("in", "udp", ranges), R("in", "icmp", ranges)},
                                   std::nullopt}));
  ASSERT_EQ(j.d->Firewalls().size(), 1u);
  EXPECT_EQ(j.d->Firewalls()[0].ID, id);
  for (const auto& m : j.d->Instances()) EXPECT_EQ(m.Firewalls, Strings{id});

  Strings sequence;
  for (const auto& r : j.cloud.Requests()) sequence.push_back(r.method + " " + RecordedCloud::PathOf(r.url));
  EXPECT_EQ(sequence, (Strings{"POST /v2/firewalls/" + id + "/droplets", "GET /v2/firewalls/" + id, "POST /v2/tags",
                               "PUT /v2/firewalls/" + id, "POST /v2/tags/" + id + "/resources"}));
  const auto requests = j.cloud.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(J(requests[0].body), J(R"({"droplet_ids":[101,102]})"));
  EXPECT_EQ(J(requests[2].body), J(R"({"name":")" + id + R"("})"));
  EXPECT_EQ(J(requests[4].body),
            J(R"({"resources":[{"resource_id":"101","resource_type":"droplet"},)"
                        R"({"resource_id":"102","resource_type":"droplet"}]})"));

  // The update: the fetched firewall with the tag added everywhere once,
  // icmp without ports and "0" as "all"; every other member kept.
  const std::string t = "\"" + id + "\"";
  EXPECT_EQ(J(requests[3].body), J(R"({"name":"k3v-fw-c1",
    "inbound_rules":[
      {"protocol":"tcp","ports":"all","sources":{"addresses":["1.1.1.1"],"tags":["keep",)" + t + R"(]}},
      {"protocol":"udp","ports":"all","sources":{"addresses":["1.1.1.1"],"tags":[)" + t + R"(]}},
      {"protocol":"icmp","sources":{"addresses":["1.1.1.1"],"load_balancer_uids":["lb-1"],"tags":[)" + t + R"(]}}],
    "outbound_rules":[
      {"protocol":"tcp","ports":"all","destinations":{"addresses":["0.0.0.0/0","::/0"],"tags":[)" + t + R"(]}},
      {"protocol":"udp","ports":"53","destinations":{"addresses":["0.0.0.0/0"],"tags":[)" + t + R"(]}},
      {"protocol":"icmp","destinations":{"addresses":["0.0.0.0/0"],"tags":[)" + t + R"(]}}],
    "droplet_ids":[101,102],"tags":["team",)" + t + "]}"));
  for (const auto& r : requests) {
    bool bearer = false;
    for (const auto& [k, v] : r.headers) bearer = bearer || v == "Bearer do-token";
    EXPECT_TRUE(bearer) << r.url;
  }
}

TEST(DeployFirewallDigitalOcean, ACallFailureEndsTheCreation) {
  Job j("do", Request(), {Machine("101", "", {})}, Host({"1.1.1.1"}), "digitalocean");
  const std::string id = "id-k3v-fw-c1-" + j.ID();
  j.cloud.OnBody("POST", "/v2/firewalls/" + id + "/droplets", 404,
                 R"({"id":"not_found","message":"The resource you were accessing could not be found."})");
  auto st = j.Run();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("could not be found"), std::string::npos) << st.error().Message();
  EXPECT_EQ(j.cloud.Requests().size(), 1u);
  EXPECT_EQ(j.d->Firewalls().size(), 1u);  // the clean-up removes it
}

TEST(DeployFirewallDigitalOcean, UpdatesTheNamedFirewalls) {
  Job j("do", Request({"fw-a", "fw-b"}), {Machine("101", "", {"3.3.3.3"}), Machine("102", "", {})},
        Host({"1.1.1.1"}), "digitalocean");
  for (const char* id : {"fw-a", "fw-b"}) {
    j.cloud.OnBody("POST", std::string("/v2/firewalls/") + id + "/droplets", 204, "");
    j.cloud.OnBody("POST", std::string("/v2/tags/") + id + "/resources", 204, "");
  }
  ASSERT_TRUE(j.Run());

  EXPECT_TRUE(j.w->FirewallCalls("create").empty());
  const Strings ranges{"1.1.1.1", "3.3.3.3"};
  const Rules rules{R("out", "tcp", {"0.0.0.0/0"}), R("out", "udp", {"0.0.0.0/0"}), R("out", "icmp", {"0.0.0.0/0"}),
                    R("in", "tcp", ranges),           R("in", "udp", ranges),           R("in", "icmp", ranges)};
  for (const char* id : {"fw-a", "fw-b"}) {
    EXPECT_EQ(j.w->Updated(id), (firewall::CreateInput{"", "", "", rules, Strings{"fw-a", "fw-b"}})) << id;
    EXPECT_EQ(j.cloud.Count("POST", std::string("/v2/firewalls/") + id + "/droplets"), 1u) << id;
    EXPECT_EQ(j.cloud.Count("POST", std::string("/v2/tags/") + id + "/resources"), 1u) << id;
    EXPECT_TRUE(j.HasMessage(std::string("Updated firewall ") + id + " named " + id));
  }
  for (const auto& r : j.cloud.Requests()) {
    if (RecordedCloud::PathOf(r.url).ends_with("/droplets")) {
      EXPECT_EQ(J(r.body), J(R"({"droplet_ids":[101,102]})"));
    }
  }
  EXPECT_TRUE(j.d->Firewalls().empty());
}

TEST(DeployFirewallDigitalOcean, ANonNumericMachineIdFailsBeforeAnyCall) {
  for (const Strings& named : {Strings{}, Strings{"fw-a"}}) {
    Job j("do", Request(named), {Machine("101", "", {}), Machine("node-2", "", {})}, Host({"1.1.1.1"}),
          "digitalocean");
    auto st = j.Run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), R"(parsing "node-2": invalid syntax)");
    EXPECT_TRUE(j.w->FirewallCalls().empty());
    EXPECT_TRUE(j.cloud.Requests().empty());
  }
}

// --- a run that was told to stop -------------------------------------------------------

TEST(DeployFirewallStop, NoCreationOnceTheRunIsStopped) {
  GceCase j;
  j.ctx.Cancel();
  auto st = j.Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the deploy run was stopped");
  EXPECT_TRUE(j.w->FirewallCalls().empty());
}

TEST(DeployFirewallStop, AFirewallCreatedAfterTheCleanUpStartedIsRemovedAtOnce) {
  Job j("az", Request(), {Machine("m1", "vn - s", {})}, Host({"1.1.1.1"}));
  A::firewallNames(*j.d) = {"k3v-fw-c1-x"};
  A::cleanStarted(*j.d) = true;
  // Once the clean-up has started the step creates nothing.
  auto st = j.Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the deploy run was stopped");
  EXPECT_TRUE(j.w->FirewallCalls().empty());
  // A creation that returns after the clean-up read the list is removed here.
  A::created(*j.d, {"id-k3v-fw-c1-x", "k3v-fw-c1-x", "vpc", std::nullopt, std::nullopt});
  auto deletes = j.w->FirewallCalls("delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].id, "id-k3v-fw-c1-x");
  EXPECT_TRUE(j.d->Firewalls().empty());
  EXPECT_TRUE(j.HasMessage("Removing firewall: id-k3v-fw-c1-x"));
}

TEST(DeployFirewallLog, MessageTextAndWhatIsKept) {
  Job j("s3", Request(), {}, Host({"1.1.1.1"}));
  auto fw = [](const char* id, const char* name) {
    return firewall::Instance{id, name, "vpc", std::nullopt, std::nullopt};
  };
  A::created(*j.d, fw("sg-1", "web"));
  A::tellFirewall(*j.d, "created", fw("fw", "fw"));  // the action's text as given
  ASSERT_TRUE(A::keepCreatedFirewall(*j.d, fw("fw", "fw")));
  A::tellFirewall(*j.d, "Updated", fw("sg-2", "sg-2"));
  A::tellFirewall(*j.d, "Deleting", fw("x", ""));
  EXPECT_EQ(j.Texts(), (Strings{"Created firewall sg-1 web", "created firewall fw", "Updated firewall sg-2",
                                "Deleting firewall x "}));
  auto fws = j.d->Firewalls();
  ASSERT_EQ(fws.size(), 2u);
  EXPECT_EQ(fws[0], (firewall::Instance{"sg-1", "web", "vpc", std::nullopt, std::nullopt}));
  EXPECT_EQ(fws[1].ID, "fw");
  EXPECT_TRUE(j.w->FirewallCalls().empty());
}

}  // namespace
}  // namespace dravik::deploy
