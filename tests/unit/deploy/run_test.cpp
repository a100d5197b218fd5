// The deploy run over a fake outside world: its order and messages, host
// discovery, the AWS subnet check, machine creation and the wait for running
// machines, and the road after a time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes.h"
#include "job/queue.h"
#include "keys/fingerprint.h"

namespace dravik::deploy {
namespace {

using testing::Machine;
using testing::MakeJob;
using testing::Texts;
using testing::World;
using testing::WorldPtr;
using A = DeployTestAccess;

// A bare member without outer braces, ready to be spliced into an object by Body. One user has
// sudo and the other leaves it out, so both ways of creating a user are exercised.
const char* kUsers =
    R"("users":[{"username":"alice","public_keys":["ssh-rsa AAA alice"],"sudo":true},)"
    R"({"username":"bob","public_keys":["ssh-rsa BBB bob"]}])";

// Takes the "vms" value as JSON text and adds the two users, so a test spells out just the machine
// request it cares about.
std::string Body(const std::string& vms) { return "{\"vms\":" + vms + "," + kUsers + "}"; }

// A world whose cloud creates two machines without public addresses, one with an empty list and
// one with no list. The addresses appear only in the reloaded records, so a run that dialled from
// the creation answer would have nothing to connect to.
WorldPtr TwoMachines() {
  auto w = std::make_shared<World>();
  w->toCreate = {Machine("101", "web-1", ""), Machine("102", "web-2", "")};
  w->toCreate[0].Network.PublicIP = std::vector<std::string>{};
  w->toCreate[1].Network.PublicIP.reset();
  // The reloaded records carry the addresses.
  w->reloaded["101"] = Machine("101", "web-1", "198.51.100.1");
  w->reloaded["102"] = Machine("102", "web-2", "198.51.100.2");
  // A cloud record with a public address of its own satisfies host discovery, so runs in this
  // world have no need of the external lookup.
  w->cloudRecord.IsCloud = true;
  w->cloudRecord.Network.PublicIP = std::vector<std::string>{"192.0.2.10"};
  return w;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(DeployRun, HappyRunInOrderThenTheKeyGoes) {
  auto w = TwoMachines();
  w->keysFound = {keys::Instance{"7", "tmp", "fp"}};
  // The request brings its own key and sets skip_fw. The first must not replace the temporary key,
  // and the second keeps the firewall step out of the message list below.
  auto d = MakeJob(w, "do",
                   Body(R"({"cluster_name":"c","image":"ubuntu16.04","names":["web-1","web-2"],"skip_fw":true,)"
                        R"("key":{"name":"mine","public_key":"ssh-rsa CALLER"}})"));
  ASSERT_TRUE(d);
  testing::Stoppable ctx;
  auto st = d->Run(ctx);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // The whole list is compared, so an extra, missing or moved message fails the test. The four
  // user messages at the end come machine by machine, alice before bob on each. The two spaces in
  // bob's message are part of the expected text.
  EXPECT_EQ(Texts(*d), (std::vector<std::string>{
                           "Starting deploy job", "Detecting environment", "Generating temporary ssh keypair",
                           "Creating virtual machines", "Waiting for virtual machines to boot",
                           "All virtual machines are running", "Reloading virtual machines data from cloud",
                           "Verifying ssh connection", "Creating users", "Creating sudo user: alice",
                           "Creating  user: bob", "Creating sudo user: alice", "Creating  user: bob"}));
  for (const auto& m : d->GetMessages()) EXPECT_EQ(m->Type, job::MessageType::Info) << m->Message;

  // The services of the cloud, no subnet service on "do".
  EXPECT_EQ(w->madeServices, (std::vector<std::string>{"vm:do", "keys:do", "firewall:do"}));
  // The machines were created with the temporary key, never the caller's.
  ASSERT_EQ(w->createCalls.size(), 1u);
  const auto& key = A::deployKey(*d);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(w->createCalls[0].Key.has_value());
  EXPECT_EQ(w->createCalls[0].Key->Name, d->KeyName());
  EXPECT_EQ(w->createCalls[0].Key->PublicKey, key->PublicKey);
  EXPECT_EQ(d->KeyName().size(), 20u);
  EXPECT_TRUE(w->createCalls[0].Firewalls.empty());
  // The job's output is the reloaded records.
  ASSERT_TRUE(d->Record().Result.bytes.has_value());
  // Compared as parsed JSON rather than as text. The records must be the reloaded ones with
  // addresses, which replace the output stored after creation.
  EXPECT_EQ(*json::Parse(*d->Record().Result.bytes),
            json::Encode(std::vector<vm::Instance>{w->reloaded["101"], w->reloaded["102"]}));
  EXPECT_EQ(d->Instances(), (std::vector<vm::Instance>{w->reloaded["101"], w->reloaded["102"]}));
  // One connection per machine, to the reloaded public address as the
  // catalogue's user, on the configured port; all closed when the run ended.
  ASSERT_EQ(w->dials.size(), 2u);
  EXPECT_EQ(w->dials[0].host, "198.51.100.1");
  EXPECT_EQ(w->dials[1].host, "198.51.100.2");
  EXPECT_EQ(w->dials[0].port, 2222);
  EXPECT_EQ(w->dials[0].user, "root");
  EXPECT_EQ(w->closes, 2);
  EXPECT_TRUE(A::sshClients(*d).empty());
  // The login check first on every machine, then 9 steps for alice and 7 for bob on each.
  ASSERT_EQ(w->commands.size(), 2u + 2 * 16);
  EXPECT_EQ(w->commands[0].line, "whoami");
  EXPECT_EQ(w->commands[1].line, "whoami");
  EXPECT_EQ(w->commands[0].host, "198.51.100.1");
  EXPECT_EQ(w->commands[2].host, "198.51.100.1");
  // Commands 0 and 1 are the two login checks, and each machine then takes 9 + 7 = 16 steps. The
  // first machine fills 2 to 17, so the second starts at 18. Mixing the machines' steps would
  // break this.
  EXPECT_EQ(w->commands[18].host, "198.51.100.2");

  auto clean = d->CleanOK(ctx);
  ASSERT_TRUE(clean.ok()) << clean.error().Message();
  auto texts = Texts(*d);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"Starting clean", "Removing temporary key from the cloud"}));
  // The clean-up looks the key up by the fingerprint of its public half and deletes it by the id
  // the cloud answers with, here "7".
  EXPECT_EQ(w->keyGets, std::vector<std::string>{*keys::Fingerprint(key->PublicKey)});
  EXPECT_EQ(w->keyDeletes, std::vector<std::string>{"7"});
  // A clean-up after success removes the temporary key but leaves the machines, which are what the
  // job was run for.
  EXPECT_TRUE(w->vmDeletes.empty());
}

TEST(DeployRun, FirewallNamesGivenToMachineCreation) {
  // Without names in the request, "az" gets one generated name, "gce" gets two, and "aws" and "do"
  // get none. Names in the request are passed on unchanged and no names are generated. The
  // requests set skip_fw, which doesn't stop the generated names.
  struct Case {
    std::string cloud;
    std::string firewalls;  // the request's member, or ""
    std::vector<std::string> want;  // {"<id>"} stands for the job id
    bool wantNames;                 // firewallNames set
  } cases[] = {
      {"az", "", {"k3v-fw-c1-<id>"}, true},
      {"gce", "", {"k3v-fw-out-c1-<id>", "k3v-fw-in-c1-<id>"}, true},
      {"aws", "", {}, false},
      {"do", "", {}, false},
      {"az", R"(,"firewalls":["mine"])", {"mine"}, false},
      {"gce", R"(,"firewalls":["a","b"])", {"a", "b"}, false},
      {"aws", R"(,"firewalls":["sg-1"])", {"sg-1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud + c.firewalls);
    auto w = std::make_shared<World>();
    // The creation call is recorded before it fails, so the test can read its arguments while the
    // run ends there.
    w->createError = Error("quota exceeded");
    auto d = MakeJob(w, c.cloud, Body(R"({"cluster_name":"c1","names":["n"],"skip_fw":true)" + c.firewalls + "}"));
    ASSERT_TRUE(d);
    auto st = d->Run(Context());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), "quota exceeded");
    ASSERT_EQ(w->createCalls.size(), 1u);
    std::vector<std::string> want;
    for (auto name : c.want) {
      // The job id isn't known until the job exists, so the table holds a marker. In
      // "k3v-fw-c1-<id>" it's found at position 10, and its 4 characters give way to the id.
      if (auto at = name.find("<id>"); at != std::string::npos) name.replace(at, 4, d->GetID());
      want.push_back(name);
    }
    EXPECT_EQ(w->createCalls[0].Firewalls, want);
    // firewallNames holds generated names only. For names from the request it stays empty and
    // callerNamedFirewalls is set instead, which keeps the two origins apart.
    EXPECT_EQ(A::firewallNames(*d), c.wantNames ? want : std::vector<std::string>{});
    EXPECT_EQ(A::callerNamedFirewalls(*d), !c.firewalls.empty());
    // Nothing after the failed creation.
    EXPECT_EQ(Texts(*d).back(), "Creating virtual machines");
  }
}

TEST(DeployRun, ServiceFactoryFailureEndsTheRunFirst) {
  auto w = std::make_shared<World>();
  w->vmFactoryError = Error("unknown cloud xyz on creating vm instance");
  auto d = MakeJob(w, "xyz", Body(R"({"names":["n"]})"));
  ASSERT_TRUE(d);
  auto st = d->Run(Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "unknown cloud xyz on creating vm instance");
  // The services are made before the environment is looked at, so the opening message is the only
  // one.
  EXPECT_EQ(Texts(*d), std::vector<std::string>{"Starting deploy job"});

  auto aws = std::make_shared<World>();
  // The failing creation is just a way to stop the run early. The services have been made by then,
  // and their list is what's checked.
  aws->createError = Error("stop");
  auto d2 = MakeJob(aws, "aws", Body(R"({"names":["n"]})"));
  ASSERT_TRUE(d2);
  (void)d2->Run(Context());
  EXPECT_EQ(aws->madeServices, (std::vector<std::string>{"vm:aws", "keys:aws", "firewall:aws", "subnet:aws"}));
}

TEST(DeployRun, HostDiscoveryFallsBackToTheExternalLookup) {
  // The external lookup is asked only when the cloud gives no usable public address. Its failure
  // matters only if there's no cloud record to fall back on: in the last case the record is there,
  // so the step passes with an empty list.
  struct Case {
    const char* name;
    bool refuseCloud = false;
    bool cloudFails = false;
    bool cloudHasPublic = true;
    bool externalFails = false;
    std::string wantError;  // "" when the step passes
    std::optional<std::vector<std::string>> wantPublic;
    int wantExternalGets = 0;
  } cases[] = {
      {"the cloud's record", false, false, true, false, "", std::vector<std::string>{"192.0.2.10"}, 0},
      {"no provider for the name", true, false, true, false, "", std::vector<std::string>{"203.0.113.7"}, 1},
      {"no provider, external fails", true, false, true, true, "couldn't get an external IP from any provider",
       std::nullopt, 1},
      {"provider fails", false, true, true, false, "", std::vector<std::string>{"203.0.113.7"}, 1},
      {"provider and external fail", false, true, true, true, "couldn't get an external IP from any provider",
       std::nullopt, 1},
      {"no public address: filled in", false, false, false, false, "", std::vector<std::string>{"203.0.113.7"}, 1},
      {"no public address and none found", false, false, false, true, "", std::vector<std::string>{}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<World>();
    if (c.refuseCloud) w->cloudMetadataError = Error("unknown cloud xyz on creating metadata instance");
    if (c.cloudFails) w->cloudGetError = Error("metadata: 404");
    w->cloudRecord.IsCloud = true;
    w->cloudRecord.VpcID = "vpc-1";
    w->cloudRecord.Network.PrivateIP = std::vector<std::string>{"10.0.0.9"};
    w->cloudRecord.Network.PublicIP =
        c.cloudHasPublic ? std::vector<std::string>{"192.0.2.10"} : std::vector<std::string>{};
    if (c.externalFails) w->externalGetError = Error("couldn't get an external IP from any provider");
    auto d = MakeJob(w, "aws", Body(R"({"names":["n"]})"));
    ASSERT_TRUE(d);
    // The step is called on its own, without Run, so its one message and its lookups can be
    // counted without those of other steps.
    auto st = A::getMetadata(*d);
    EXPECT_EQ(Texts(*d), std::vector<std::string>{"Detecting environment"});
    EXPECT_EQ(w->externalGets, c.wantExternalGets);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.wantError);
      // A failed step has no record to look at.
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().Message();
    ASSERT_TRUE(A::metadataRecord(*d).has_value());
    // Both sides are optional lists, so an empty list and a missing one are different results. The
    // last case expects the empty one.
    EXPECT_EQ(A::metadataRecord(*d)->Network.PublicIP, c.wantPublic);
    if (!c.refuseCloud && !c.cloudFails) {
      // The cloud's record is kept, only its public list filled in.
      EXPECT_EQ(A::metadataRecord(*d)->VpcID, "vpc-1");
      EXPECT_EQ(A::metadataRecord(*d)->Network.PrivateIP, std::vector<std::string>{"10.0.0.9"});
    }
  }
}

TEST(DeployRun, MachinesThatNeverRunEndTheRunAfterTenMinutes) {
  // Running machines are matched by id, not by number: two running answers with "999" in place of
  // "102" still count as not ready. With a tick every 10 seconds, 59 questions reach 590 seconds,
  // and the limit of 600 ends the wait. An error from the status call ends it at once, after one
  // question.
  struct Case {
    const char* name;
    std::function<Result<vm::StatusOutput>(const vm::StatusInput&)> status;
    std::string want;
    std::size_t wantCalls;
  } cases[] = {
      {"pending for ever",
       [](const vm::StatusInput& in) {
         vm::StatusOutput out;
         for (const auto& id : in.IDS) out[id] = "pending";
         return Result<vm::StatusOutput>(out);
       },
       "Could not get VM statuses in 10m0s", 59},
      {"one machine missing from the answer",
       [](const vm::StatusInput&) { return Result<vm::StatusOutput>(vm::StatusOutput{{"101", "running"}}); },
       "Could not get VM statuses in 10m0s", 59},
      {"a stranger in place of one machine",
       [](const vm::StatusInput&) {
         return Result<vm::StatusOutput>(vm::StatusOutput{{"101", "running"}, {"999", "running"}});
       },
       "Could not get VM statuses in 10m0s", 59},
      {"the status call fails",
       [](const vm::StatusInput&) { return Result<vm::StatusOutput>(Error("RequestLimitExceeded")); },
       "Checking VMs statuses: RequestLimitExceeded", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = TwoMachines();
    w->status = c.status;
    auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
    ASSERT_TRUE(d);
    auto st = d->Run(Context());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(w->statusCalls.size(), c.wantCalls);
    // The ids asked for are those the creation returned. The reload comes later, so the creation
    // answer has to be enough to wait on.
    EXPECT_EQ(w->statusCalls[0], (std::vector<std::string>{"101", "102"}));
    EXPECT_EQ(Texts(*d).back(), "Waiting for virtual machines to boot");
    // No SSH connection may be tried before the machines are known to run.
    EXPECT_TRUE(w->dials.empty());
  }

  // Running at the third answer: the run goes on.
  auto w = TwoMachines();
  std::atomic<int> calls = 0;
  w->status = [&calls](const vm::StatusInput& in) {
    vm::StatusOutput out;
    // The counter goes up once per machine, not once per question. Two machines use 1 and 2, then
    // 3 and 4, so the third question sees 5 and 6 and reports both as running.
    for (const auto& id : in.IDS) out[id] = ++calls >= 5 ? "running" : "pending";
    return Result<vm::StatusOutput>(out);
  };
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Run(Context()).ok());
  EXPECT_EQ(w->statusCalls.size(), 3u);
}

// The output is stored once after creation and again after the reload. A failed reload must leave
// the first version in place, so the created machines can still be found in the job's record.
TEST(DeployRun, ReloadFailureEndsTheRun) {
  auto w = TwoMachines();
  w->getError = Error("InvalidInstanceID.NotFound");
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  auto st = d->Run(Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "InvalidInstanceID.NotFound");
  EXPECT_EQ(Texts(*d).back(), "Reloading virtual machines data from cloud");
  // The output still holds the created machines.
  EXPECT_EQ(*json::Parse(*d->Record().Result.bytes), json::Encode(w->toCreate));
}

TEST(DeployRun, AnExceptionIsAPanicAndTheConnectionsStillClose) {
  auto w = TwoMachines();
  w->answer = [](const std::string&, const std::string& line) -> ssh::CommandResult {
    // The login checks pass, so both connections are open when the first user command throws.
    if (line != "whoami") throw std::runtime_error("broken pipe in a fake");
    return {};
  };
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  auto st = d->Run(Context());
  ASSERT_FALSE(st.ok());
  // Run catches the exception and returns it as an ordinary error, with "panic: " before the
  // exception's text.
  EXPECT_EQ(st.error().Message(), "panic: broken pipe in a fake");
  // Both connections must close on this path too, not just on a normal return.
  EXPECT_EQ(w->closes, 2);
}

TEST(DeployRun, FirewallStepRunsUnlessSkipped) {
  // Without "skip_fw" the firewall step runs right after the reload; its
  // failure ends the run before any SSH work.
  auto w = TwoMachines();
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"]})"));
  ASSERT_TRUE(d);
  auto st = d->Run(Context());
  auto texts = Texts(*d);
  ASSERT_TRUE(Has(texts, "Setting up firewalls"));
  // Stepping back by one relies on the assertion above: the message is known to be in the list, so
  // the search doesn't yield the end.
  EXPECT_EQ(*(std::find(texts.begin(), texts.end(), "Setting up firewalls") - 1),
            "Reloading virtual machines data from cloud");
  // The test accepts either outcome of the firewall step. Only after a failure does it demand that
  // no connection was tried, since a run that goes on does dial.
  if (!st.ok()) {
    EXPECT_TRUE(w->dials.empty());
  }
}

// --- the AWS subnet check ------------------------------------------------------------

std::string SubnetsXML(const std::string& items) {
  // Wraps the items in the answer's envelope. With no items the subnet set is empty, which gives
  // the "none" case.
  return R"(<?xml version="1.0" encoding="UTF-8"?><DescribeSubnetsResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">)"
         R"(<requestId>r-1</requestId><subnetSet>)" +
         items + "</subnetSet></DescribeSubnetsResponse>";
}

std::string SubnetItem(const std::string& id, const std::string& mapPublic) {
  std::string item = "<item><subnetId>" + id + "</subnetId><vpcId>vpc-1</vpcId><cidrBlock>10.0.1.0/24</cidrBlock>";
  // An empty argument leaves the element out altogether. That's a different answer from "false",
  // though the check refuses both.
  if (!mapPublic.empty()) item += "<mapPublicIpOnLaunch>" + mapPublic + "</mapPublicIpOnLaunch>";
  return item + "</item>";
}

TEST(DeployRun, AwsSubnetCheckRefusesSubnetsWithoutPublicAddresses) {
  job::testing::UseTestDatabase();
  const std::string disabled =
      "option \"Auto-assign Public IP\" for subnet #subnet-1 is disabled. Please enable it if you want to use this "
      "subnet for deployment";
  // A missing flag counts as switched off. A request for a private network lets the switched-off
  // subnet pass. Two items are refused as ambiguous even though both carry the id that was asked
  // for.
  struct Case {
    const char* name;
    int status;
    std::string answer;
    bool privateNetwork;
    std::string want;  // "" passes
  } cases[] = {
      {"public addresses on", 200, SubnetsXML(SubnetItem("subnet-1", "true")), false, ""},
      {"public addresses off", 200, SubnetsXML(SubnetItem("subnet-1", "false")), false, disabled},
      {"flag absent", 200, SubnetsXML(SubnetItem("subnet-1", "")), false, disabled},
      {"off but private network", 200, SubnetsXML(SubnetItem("subnet-1", "false")), true, ""},
      {"none", 200, SubnetsXML(""), false, "subnet #subnet-1 not found"},
      {"two", 200, SubnetsXML(SubnetItem("subnet-1", "true") + SubnetItem("subnet-1", "true")), false,
       "subnet #subnet-1 id ambiguous"},
  };
  // The account's calls, as the recorded cloud got them.
  auto actions = [](const WorldPtr& w) {
    std::vector<std::string> out;
    for (const auto& r : w->cloud.Requests()) out.push_back(dravik::testing::RecordedCloud::ActionOf(r));
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<World>();
    w->cloud.OnActionBody("DescribeSubnets", c.status, c.answer);
    // Creation is made to fail as a marker: "stop here" proves that the check let the run through,
    // and any other error comes from the check itself. That's why the run fails in every case.
    w->createError = Error("stop here");
    std::string vms = std::string(R"({"names":["n"],"image":"ubuntu18.04","subnet_id":"subnet-1")") +
                      (c.privateNetwork ? R"(,"use_private_network":true})" : "}");
    auto made = NewDeployWith(Body(vms), "aws", testing::AccountCreds(), testing::FakeEnv(w));
    ASSERT_TRUE(made.ok());
    auto d = *made;
    auto st = d->Run(Context());
    ASSERT_FALSE(st.ok());
    // The check costs a single call to the account, whatever its outcome.
    EXPECT_EQ(actions(w), std::vector<std::string>{"DescribeSubnets"});
    EXPECT_EQ(dravik::testing::RecordedCloud::FormValue(w->cloud.Requests()[0].body, "SubnetId.1"), "subnet-1");
    if (c.want.empty()) {
      EXPECT_EQ(st.error().Message(), "stop here");
      EXPECT_EQ(w->createCalls.size(), 1u);
    } else {
      EXPECT_EQ(st.error().Message(), c.want);
      // Nothing made: no key pair, no machine.
      EXPECT_TRUE(w->createCalls.empty());
      // The check comes before the key pair is generated, so a refusal leaves nothing that would
      // need cleaning up.
      EXPECT_FALSE(A::deployKey(*d).has_value());
      EXPECT_FALSE(Has(Texts(*d), "Generating temporary ssh keypair"));
    }
  }

  // The cloud's refusal is wrapped with the subnet it was asked for.
  auto refused = std::make_shared<World>();
  refused->cloud.OnActionBody(
      "DescribeSubnets", 400,
      "<Response><Errors><Error><Code>InvalidSubnetID.NotFound</Code><Message>The subnet ID 'subnet-1' does not "
      "exist</Message></Error></Errors><RequestID>r-2</RequestID></Response>");
  auto made = NewDeployWith(Body(R"({"names":["n"],"subnet_id":"subnet-1"})"), "aws", testing::AccountCreds(),
                            testing::FakeEnv(refused));
  ASSERT_TRUE(made.ok());
  auto st = (*made)->Run(Context());
  ASSERT_FALSE(st.ok());
  // The prefix names the subnet, and the next check makes sure the cloud's own explanation is
  // still in the message after it.
  EXPECT_TRUE(st.error().Message().starts_with("loading subnet #subnet-1: ")) << st.error().Message();
  EXPECT_NE(st.error().Message().find("does not exist"), std::string::npos) << st.error().Message();

  // Other clouds, and AWS without a subnet, ask nothing.
  auto w = std::make_shared<World>();
  w->createError = Error("stop");
  // The subnet_id is given here, but on a cloud other than AWS it leads to no subnet query. The
  // second job is on AWS and has no subnet_id.
  auto d = MakeJob(w, "gce", Body(R"({"names":["n"],"subnet_id":"subnet-1"})"));
  (void)d->Run(Context());
  auto d2 = MakeJob(w, "aws", Body(R"({"names":["n"]})"));
  (void)d2->Run(Context());
  EXPECT_TRUE(w->cloud.Requests().empty());
}

// --- after the time-out -------------------------------------------------------------

TEST(DeployConcurrentTimeout, MachinesReturnedAfterTheCleanUpStartedAreRemovedByTheRun) {
  // Creation returns its machines after the clean-up has already looked, so the clean-up can't
  // remove them. The run has to notice this when the call comes back and delete them itself.
  auto w = TwoMachines();
  w->keysFound = {keys::Instance{"k-9", "tmp", "fp"}};
  auto d = MakeJob(w, "aws", Body(R"({"image":"ubuntu18.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  testing::Stoppable ctx;
  // The time-out strikes while the cloud is creating: the queue cancels the
  // run and runs the clean-up, which sees no machine yet.
  w->duringCreate = [&] {
    // Cancel comes before the clean-up, in the queue's order. The clean-up runs while the creation
    // call is still open, so Run must not hold a lock across that call which CleanError needs, or
    // the two would block each other.
    ctx.Cancel();
    ASSERT_TRUE(d->CleanError(Context()).ok());
  };
  auto st = d->Run(ctx);
  ASSERT_FALSE(st.ok());
  // The late machines are deleted without being recorded as the job's instances.
  EXPECT_TRUE(d->Instances().empty());
  EXPECT_EQ(w->vmDeletes, (std::vector<std::string>{"101", "102"}));
  // The clean-up's one empty status question, nothing from a machine wait.
  EXPECT_EQ(w->statusCalls, std::vector<std::vector<std::string>>{{}});
  auto texts = Texts(*d);
  EXPECT_FALSE(Has(texts, "Waiting for virtual machines to boot"));
  EXPECT_TRUE(w->dials.empty());
  // The run removed the key that the machine creation imported after the
  // clean-up had looked for it (the fake finds it both times).
  EXPECT_EQ(w->keyDeletes, (std::vector<std::string>{"k-9", "k-9"}));
  EXPECT_FALSE(Has(texts, "Failed to remove vm 101, please login and remove it manually in the cloud control panel"));
}

TEST(DeployConcurrentTimeout, LateMachineThatCannotBeRemovedIsReported) {
  auto w = TwoMachines();
  w->vmDeleteErrors["102"] = Error("InternalError");
  // A machine that's already gone counts as removed, so this error leads to no message, while the
  // other one does. The user is asked to act only for a machine that may still exist.
  w->vmDeleteErrors["101"] = Error("gone", ErrorKind::NotFound);
  auto d = MakeJob(w, "aws", Body(R"({"image":"ubuntu18.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  testing::Stoppable ctx;
  w->duringCreate = [&] {
    ctx.Cancel();
    (void)d->CleanError(Context());
  };
  ASSERT_FALSE(d->Run(ctx).ok());
  auto texts = Texts(*d);
  EXPECT_TRUE(Has(texts, "Failed to remove vm 102, please login and remove it manually in the cloud control panel"));
  EXPECT_FALSE(Has(texts, "Failed to remove vm 101, please login and remove it manually in the cloud control panel"));
}

TEST(DeployConcurrentTimeout, CancelledDuringTheSshWaitNoLaterStep) {
  auto w = TwoMachines();
  testing::Stoppable ctx;
  std::atomic<int> attempts = 0;
  w->dialError = [&](const std::string&) -> std::optional<Error> {
    // The cancel arrives inside the third attempt, which still fails in the ordinary way. The
    // count must stay at 3, so the retry loop has to notice the cancel before it dials again.
    if (++attempts == 3) ctx.Cancel();
    return Error("connection refused");
  };
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  auto st = d->Run(ctx);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(attempts.load(), 3);
  auto texts = Texts(*d);
  // The attempt during which the cancel arrived is still reported, so messages and attempts agree.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "trying to connect via ssh: connection refused"), 3);
  EXPECT_FALSE(Has(texts, "Creating users"));
  EXPECT_TRUE(w->commands.empty());
}

TEST(DeployConcurrentTimeout, CleanUpWhileTheRunWaitsForMachines) {
  auto w = TwoMachines();
  std::atomic<int> polls = 0;
  w->status = [&](const vm::StatusInput& in) {
    ++polls;
    vm::StatusOutput out;
    for (const auto& id : in.IDS) out[id] = "pending";
    return Result<vm::StatusOutput>(out);
  };
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  // The scale shortens the ticks and the limit alike, so the wait still spans the same number of
  // ticks.
  A::env(*d).TimeScale = 1e-3;  // 10 ms ticks: the run waits about 0.6 s
  testing::Stoppable ctx;
  std::thread run([&] { (void)d->Run(ctx); });
  // Two answered questions show that the run has recorded its machines and is inside the wait. The
  // loop gives up after 2000 rounds of a millisecond, so a stuck run can't hang it.
  for (int i = 0; i < 2000 && polls.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The run is told to stop before the clean-up starts, as in the other time-out tests. Here the
  // two really overlap, on separate threads.
  ctx.Cancel();
  ASSERT_TRUE(d->CleanError(Context()).ok());
  // The thread uses the context, the job and the counter on this stack, and the checks below read
  // what it wrote, so it has to end first.
  run.join();
  // The clean-up removed both machines; the run stopped waiting and went no further.
  EXPECT_EQ(std::count(w->vmDeletes.begin(), w->vmDeletes.end(), "101"), 1);
  // A count of one shows that the run didn't delete the machines a second time. These were
  // recorded before the cancel, so they belong to the clean-up.
  EXPECT_EQ(std::count(w->vmDeletes.begin(), w->vmDeletes.end(), "102"), 1);
  auto texts = Texts(*d);
  EXPECT_FALSE(Has(texts, "All virtual machines are running"));
  EXPECT_TRUE(w->dials.empty());
}

TEST(DeployConcurrentTimeout, CreatedFirewallIsKeptOnlyBeforeTheCleanUp) {
  auto w = std::make_shared<World>();
  auto d = MakeJob(w, "aws", Body(R"({"names":["n"]})"));
  ASSERT_TRUE(d);
  // Run isn't called in this test, so the services it would make are set up by hand for the
  // clean-up to use.
  ASSERT_TRUE(A::initClients(*d).ok());
  firewall::Instance fw;
  fw.ID = "sg-1";
  EXPECT_TRUE(A::keepCreatedFirewall(*d, fw));
  EXPECT_EQ(d->Firewalls().size(), 1u);
  ASSERT_TRUE(d->CleanError(Context()).ok());
  fw.ID = "sg-2";
  // Once the clean-up has started, a new firewall is refused: the result is false and the list
  // stays as it was. A firewall added now would come too late for the clean-up to remove.
  EXPECT_FALSE(A::keepCreatedFirewall(*d, fw));
  ASSERT_EQ(d->Firewalls().size(), 1u);
  EXPECT_EQ(d->Firewalls()[0].ID, "sg-1");
  // The firewall kept in time was deleted, yet it stays in the job's list. "sg-2" was never
  // recorded, so no deletion is tried for it.
  EXPECT_EQ(w->fwDeletes, std::vector<std::string>{"sg-1"});
}

}  // namespace
}  // namespace dravik::deploy

namespace dravik::deploy {
namespace {

// The real queue times the run out while it waits for its machines: the
// clean-up removes them, the run stops and writes nothing more.
TEST(DeployConcurrentTimeout, ThroughTheQueue) {
  auto w = TwoMachines();
  // The lambda takes a plain pointer because the world itself holds this function. A shared
  // pointer here would make the world own itself and it would not be freed.
  w->status = [wp = w.get()](const vm::StatusInput& in) {
    bool deleted = false;
    {
      // The run and the queue's clean-up can be at work at the same time, so the list of deletions
      // is read under the world's lock.
      std::lock_guard lock(wp->mu);
      deleted = !wp->vmDeletes.empty();
    }
    vm::StatusOutput out;
    // The first deletion turns both machines to "terminated", so a clean-up that asks again gets
    // an end state.
    for (const auto& id : in.IDS) out[id] = deleted ? "terminated" : "pending";
    return Result<vm::StatusOutput>(out);
  };
  auto d = MakeJob(w, "do", Body(R"({"image":"ubuntu16.04","names":["a","b"],"skip_fw":true})"));
  ASSERT_TRUE(d);
  A::env(*d).TimeScale = 0.1;  // 1-second ticks: the machine wait would last a minute
  {
    // 1800 seconds times 5/1800 is 5 seconds, well below the minute the machine wait would take,
    // so the job's time to live runs out first.
    job::Queue q(5.0 / 1800);  // the 30-minute time to live lasts 5 s
    q.add(d);
    // Waits at most about 20 seconds for the status, so a queue that misses the time-out fails the
    // assertion below instead of hanging.
    for (int i = 0; i < 2000 && d->GetStatus() != job::Status::Timeout; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(d->GetStatus(), job::Status::Timeout);
    // The queue must finish its work within 10 seconds. The block then destroys it, so the
    // messages are read after it has gone.
    EXPECT_TRUE(q.Shutdown(std::chrono::seconds(10)));
  }
  auto texts = Texts(*d);
  auto at = std::find(texts.begin(), texts.end(), "The job timed out");
  ASSERT_NE(at, texts.end());
  // The message just before the time-out proves that it struck during the machine wait and not in
  // some other step.
  EXPECT_EQ(*(at - 1), "Waiting for virtual machines to boot");
  // Comparing up to the end of the list shows that the run added no message after the clean-up's
  // own.
  EXPECT_EQ(std::vector<std::string>(at, texts.end()),
            (std::vector<std::string>{"The job timed out", "Removing instances", "Removing firewalls",
                                      "Removing temporary key from the cloud"}));
  // Each machine is deleted once and in creation order, with no second deletion from the stopped
  // run.
  EXPECT_EQ(w->vmDeletes, (std::vector<std::string>{"101", "102"}));
  EXPECT_TRUE(w->dials.empty());
}

}  // namespace
}  // namespace dravik::deploy
