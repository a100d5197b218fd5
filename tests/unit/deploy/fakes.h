#pragma once
// A fake outside world for the deploy job: machine, key, firewall and subnet
// services, host discovery and SSH connections, all over one recorded World
// that a test sets up and reads back. The job's own account calls (account.h)
// are the real ones, sent to the World's recorded cloud.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../job/test_db.h"
#include "../support/recorded.h"
#include "../support/test_keys.h"
#include "access.h"
#include "deploy/deploy.h"
#include "ssh/client.h"

namespace dravik::deploy::testing {

struct Command {
  std::string host;
  std::string line;
};

struct World {
  std::mutex mu;

  // Machines.
  std::vector<vm::Instance> toCreate;              // what Create answers
  std::optional<Error> createError;
  std::function<void()> duringCreate;              // runs inside Create (a time-out, say)
  std::vector<vm::CreateInput> createCalls;
  // Status answers: by default every asked id is "running".
  std::function<Result<vm::StatusOutput>(const vm::StatusInput&)> status;
  std::vector<std::vector<std::string>> statusCalls;
  std::map<std::string, vm::Instance> reloaded;    // Get answers by id (else the created record)
  std::optional<Error> getError;
  std::vector<std::string> vmDeletes;
  std::map<std::string, Error> vmDeleteErrors;

  // Keys.
  std::vector<keys::Instance> keysFound;           // what Get answers
  std::optional<Error> keyGetError;
  std::vector<std::string> keyGets;
  std::vector<std::string> keyDeletes;
  std::optional<Error> keyDeleteError;

  // Firewalls: every call in order; Create answers its input with the id
  // fwIdPrefix + name, Update its input with the id asked (and the name
  // "named <id>" when the input has none).
  struct FirewallCall {
    std::string op;  // "create", "update", "delete"
    std::string id;
    firewall::CreateInput in;
  };
  std::vector<FirewallCall> fwCalls;
  std::string fwIdPrefix = "id-";
  std::map<std::string, std::string> fwCreateErrors;  // by name
  std::map<std::string, std::string> fwUpdateErrors;  // by id
  std::vector<std::string> fwDeletes;
  std::map<std::string, Error> fwDeleteErrors;  // by id

  // Subnets: what List answers, and what it was asked.
  Result<subnet::ListOutput> subnets = subnet::ListOutput(std::vector<subnet::Instance>{});
  std::vector<subnet::ListInput> subnetLists;

  // The job's own calls on the account.
  dravik::testing::RecordedCloud cloud;

  // Factories.
  std::optional<Error> vmFactoryError;
  std::vector<std::string> madeServices;

  // Host discovery.
  std::optional<Error> cloudMetadataError;         // NewMetadata refuses the name
  std::optional<Error> cloudGetError;
  metadata::GetOutput cloudRecord;
  std::optional<Error> externalGetError;
  std::string externalAddress = "203.0.113.7";
  int externalGets = 0;

  // SSH.
  struct Dial {
    std::string host;
    std::int64_t port;
    std::string user;
  };
  std::vector<Dial> dials;
  std::function<std::optional<Error>(const std::string& host)> dialError;
  std::vector<Command> commands;
  // The answer of one command; default: exit 0, no output.
  std::function<ssh::CommandResult(const std::string& host, const std::string& line)> answer;
  int closes = 0;

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.line);
    return out;
  }
  // The firewall calls of one kind, in order.
  std::vector<FirewallCall> FirewallCalls(const std::string& op = {}) {
    std::lock_guard lock(mu);
    std::vector<FirewallCall> out;
    for (const auto& c : fwCalls)
      if (op.empty() || c.op == op) out.push_back(c);
    return out;
  }
  // The update asked for id (fails the test when there is none).
  firewall::CreateInput Updated(const std::string& id) {
    for (const auto& c : FirewallCalls("update"))
      if (c.id == id) return c.in;
    ADD_FAILURE() << "no update of " << id;
    return {};
  }
};

using WorldPtr = std::shared_ptr<World>;

class FakeVM : public vm::VM {
 public:
  explicit FakeVM(WorldPtr w) : w_(std::move(w)) {}
  Result<vm::CreateOutput> Create(const vm::CreateInput& in) override {
    std::function<void()> during;
    {
      std::lock_guard lock(w_->mu);
      w_->createCalls.push_back(in);
      during = w_->duringCreate;
    }
    if (during) during();
    std::lock_guard lock(w_->mu);
    if (w_->createError) return *w_->createError;
    return vm::CreateOutput(w_->toCreate);
  }
  Result<vm::DeleteOutput> Delete(const vm::DeleteInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->vmDeletes.push_back(in.ID);
    if (auto it = w_->vmDeleteErrors.find(in.ID); it != w_->vmDeleteErrors.end()) return it->second;
    return vm::DeleteOutput{};
  }
  Result<vm::GetOutput> Get(const vm::GetInput& in) override {
    std::lock_guard lock(w_->mu);
    if (w_->getError) return *w_->getError;
    if (auto it = w_->reloaded.find(in.ID); it != w_->reloaded.end()) return vm::GetOutput(it->second);
    for (const auto& m : w_->toCreate)
      if (m.ID == in.ID) return vm::GetOutput(m);
    return Error("no machine " + in.ID);
  }
  Result<vm::ListOutput> List(const vm::ListInput&) override { return vm::ListOutput{}; }
  Result<vm::ListImagesOutput> ListImages(const vm::ListImagesInput&) override { return vm::ListImagesOutput{}; }
  Result<vm::ListSizesOutput> ListSizes(const vm::ListSizesInput&) override { return vm::ListSizesOutput{}; }
  Result<vm::ListSizesOutput> ListSizesFiltered(const vm::ListSizesInput&, const vm::InstanceType&,
                                                vm::MemoryInMB) override {
    return vm::ListSizesOutput{};
  }
  Result<vm::StatusOutput> Status(const vm::StatusInput& in) override {
    std::function<Result<vm::StatusOutput>(const vm::StatusInput&)> fn;
    {
      std::lock_guard lock(w_->mu);
      w_->statusCalls.push_back(in.IDS);
      fn = w_->status;
    }
    if (fn) return fn(in);
    vm::StatusOutput out;
    for (const auto& id : in.IDS) out[id] = "running";
    return out;
  }

 private:
  WorldPtr w_;
};

class FakeKeys : public keys::Keys {
 public:
  explicit FakeKeys(WorldPtr w) : w_(std::move(w)) {}
  Result<std::optional<keys::CreateOutput>> Create(const keys::CreateInput&) override {
    return std::optional<keys::CreateOutput>{};
  }
  Result<std::optional<keys::DeleteOutput>> Delete(const keys::DeleteInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->keyDeletes.push_back(in.ID);
    if (w_->keyDeleteError) return *w_->keyDeleteError;
    return std::optional<keys::DeleteOutput>(keys::DeleteOutput{});
  }
  Result<keys::GetOutput> Get(const keys::GetInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->keyGets.push_back(in.Fingerprint);
    if (w_->keyGetError) return *w_->keyGetError;
    return keys::GetOutput(w_->keysFound);
  }
  Result<keys::ListOutput> List(const keys::ListInput&) override { return keys::ListOutput{}; }

 private:
  WorldPtr w_;
};

class FakeFirewall : public firewall::Firewall {
 public:
  explicit FakeFirewall(WorldPtr w) : w_(std::move(w)) {}
  Result<firewall::CreateOutput> Create(const firewall::CreateInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->fwCalls.push_back({"create", "", in});
    if (auto it = w_->fwCreateErrors.find(in.Name); it != w_->fwCreateErrors.end()) return Error(it->second);
    firewall::CreateOutput out;
    out.Firewall = in;
    out.Firewall.ID = w_->fwIdPrefix + in.Name;
    return out;
  }
  Result<std::optional<firewall::DeleteOutput>> Delete(const firewall::DeleteInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->fwCalls.push_back({"delete", in.ID, {}});
    w_->fwDeletes.push_back(in.ID);
    if (auto it = w_->fwDeleteErrors.find(in.ID); it != w_->fwDeleteErrors.end()) return it->second;
    return std::optional<firewall::DeleteOutput>{};
  }
  Result<firewall::ListOutput> List(const firewall::ListInput&) override { return firewall::ListOutput{}; }
  Result<firewall::CreateOutput> Update(const std::string& id, const firewall::CreateInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->fwCalls.push_back({"update", id, in});
    if (auto it = w_->fwUpdateErrors.find(id); it != w_->fwUpdateErrors.end()) return Error(it->second);
    firewall::CreateOutput out;
    out.Firewall = in;
    out.Firewall.ID = id;
    if (out.Firewall.Name.empty()) out.Firewall.Name = "named " + id;
    return out;
  }

 private:
  WorldPtr w_;
};

class FakeSubnet : public subnet::Subnet {
 public:
  explicit FakeSubnet(WorldPtr w) : w_(std::move(w)) {}
  Result<subnet::CreateOutput> Create(const subnet::CreateInput&) override { return Error("not in this fake"); }
  Result<subnet::DeleteOutput> Delete(const subnet::DeleteInput&) override { return Error("not in this fake"); }
  Result<subnet::ListOutput> List(const subnet::ListInput& in) override {
    std::lock_guard lock(w_->mu);
    w_->subnetLists.push_back(in);
    return w_->subnets;
  }

 private:
  WorldPtr w_;
};

class FakeMetadata : public metadata::Metadata {
 public:
  FakeMetadata(WorldPtr w, bool external) : w_(std::move(w)), external_(external) {}
  Result<metadata::GetOutput> Get(const metadata::GetInput& = {}) override {
    std::lock_guard lock(w_->mu);
    if (!external_) {
      if (w_->cloudGetError) return *w_->cloudGetError;
      return w_->cloudRecord;
    }
    ++w_->externalGets;
    if (w_->externalGetError) return *w_->externalGetError;
    metadata::GetOutput out;
    out.Network.PublicIP = std::vector<std::string>{w_->externalAddress};
    out.CIDRs = {w_->externalAddress + "/32"};
    return out;
  }

 private:
  WorldPtr w_;
  bool external_;
};

class FakeRemote : public Remote {
 public:
  FakeRemote(WorldPtr w, std::string host, std::string user)
      : w_(std::move(w)), host_(std::move(host)), user_(std::move(user)) {}
  ssh::CommandResult Command(const std::string& line) override {
    std::function<ssh::CommandResult(const std::string&, const std::string&)> fn;
    {
      std::lock_guard lock(w_->mu);
      w_->commands.push_back({host_, line});
      fn = w_->answer;
    }
    if (fn) return fn(host_, line);
    return {};
  }
  std::string SudoCommand(const std::string& command, const std::vector<std::string>& args) const override {
    return ssh::SudoCommandFor(user_, command, args);
  }
  void Close() override {
    std::lock_guard lock(w_->mu);
    ++w_->closes;
  }

 private:
  WorldPtr w_;
  std::string host_;
  std::string user_;
};

inline Env FakeEnv(const WorldPtr& w) {
  Env env;
  env.NewVM = [w](std::string_view cloud, auth::CredentialsPtr) -> Result<std::unique_ptr<vm::VM>> {
    std::lock_guard lock(w->mu);
    if (w->vmFactoryError) return *w->vmFactoryError;
    w->madeServices.push_back("vm:" + std::string(cloud));
    return std::unique_ptr<vm::VM>(std::make_unique<FakeVM>(w));
  };
  env.NewKeys = [w](std::string_view cloud, auth::CredentialsPtr) -> Result<std::unique_ptr<keys::Keys>> {
    std::lock_guard lock(w->mu);
    w->madeServices.push_back("keys:" + std::string(cloud));
    return std::unique_ptr<keys::Keys>(std::make_unique<FakeKeys>(w));
  };
  env.NewFirewall = [w](std::string_view cloud, auth::CredentialsPtr) -> Result<std::unique_ptr<firewall::Firewall>> {
    std::lock_guard lock(w->mu);
    w->madeServices.push_back("firewall:" + std::string(cloud));
    return std::unique_ptr<firewall::Firewall>(std::make_unique<FakeFirewall>(w));
  };
  env.NewSubnet = [w](std::string_view cloud, auth::CredentialsPtr) -> Result<std::unique_ptr<subnet::Subnet>> {
    std::lock_guard lock(w->mu);
    w->madeServices.push_back("subnet:" + std::string(cloud));
    return std::unique_ptr<subnet::Subnet>(std::make_unique<FakeSubnet>(w));
  };
  env.NewAccount = [w](std::string_view cloud, auth::CredentialsPtr creds) {
    return NewAccount(cloud, std::move(creds), w->cloud.Transport());
  };
  env.NewMetadata = [w](std::string_view) -> Result<metadata::MetadataPtr> {
    std::lock_guard lock(w->mu);
    if (w->cloudMetadataError) return *w->cloudMetadataError;
    return metadata::MetadataPtr(std::make_unique<FakeMetadata>(w, false));
  };
  env.NewExternalMetadata = [w]() -> metadata::MetadataPtr { return std::make_unique<FakeMetadata>(w, true); };
  env.Dial = [w](const std::string& host, std::int64_t port, const std::string& user, const std::string& key,
                 std::chrono::milliseconds, const ssh::KnownHostsPtr&) -> Result<RemotePtr> {
    std::function<std::optional<Error>(const std::string&)> fail;
    {
      std::lock_guard lock(w->mu);
      w->dials.push_back({host, port, user});
      fail = w->dialError;
    }
    EXPECT_NE(key.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    if (fail)
      if (auto e = fail(host)) return *e;
    return RemotePtr(std::make_shared<FakeRemote>(w, host, user));
  };
  env.SSHPort = 2222;
  env.TimeScale = 1e-4;  // a 10-second tick is 1 ms
  return env;
}

// A machine with one address of each kind.
inline vm::Instance Machine(const std::string& id, const std::string& name, const std::string& publicIP,
                            const std::string& privateIP = "10.0.0.1") {
  vm::Instance m;
  m.ID = id;
  m.Name = name;
  m.Network.PublicIP = std::vector<std::string>{publicIP};
  m.Network.PrivateIP = std::vector<std::string>{privateIP};
  return m;
}

inline auth::CredentialsPtr Creds() { return std::make_shared<auth::Credentials>(); }

// Credentials with which the account calls of AWS, Compute Engine and
// DigitalOcean reach the recorded cloud (the token URL is on loopback).
inline auth::CredentialsPtr AccountCreds() {
  auto creds = std::make_shared<auth::Credentials>();
  creds->AwsAccessKeyId = "AKIDEXAMPLE";
  creds->AwsAccessKeySecret = "secret";
  creds->AwsAccessKeyRegion = "us-east-1";
  creds->DoAccessToken = "do-token";
  creds->GceType = "service_account";
  creds->GceProjectId = "proj";
  creds->GceClientEmail = "sa@proj.iam.gserviceaccount.com";
  creds->GcePrivateKeyId = "k1";
  static const std::string key = dravik::testing::TestKey::Rsa().Pkcs8Pem();
  creds->GcePrivateKey = key;
  creds->GceTokenUri = "http://127.0.0.1:9/token";
  return creds;
}

// A context that a test ends by hand.
struct Stoppable {
  Stoppable() : Stoppable(Context().WithCancel()) {}
  void Cancel() const { cancel(Canceled()); }
  operator const Context&() const { return ctx; }
  Context ctx;
  Context::CancelFn cancel;

 private:
  explicit Stoppable(std::pair<Context, Context::CancelFn> p) : ctx(std::move(p.first)), cancel(std::move(p.second)) {}
};

// A job over the fake world; the test fails when the body is refused.
inline std::shared_ptr<Deploy> MakeJob(const WorldPtr& w, const std::string& cloud, const std::string& body) {
  job::testing::UseTestDatabase();
  auto made = NewDeployWith(body, cloud, Creds(), FakeEnv(w));
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().Message());
  if (!made) return nullptr;
  return *made;
}

inline std::vector<std::string> Texts(const Deploy& d) {
  std::vector<std::string> out;
  for (const auto& m : d.GetMessages()) out.push_back(m->Message);
  return out;
}

inline std::vector<std::pair<std::string, job::MessageType>> Typed(const Deploy& d) {
  std::vector<std::pair<std::string, job::MessageType>> out;
  for (const auto& m : d.GetMessages()) out.emplace_back(m->Message, m->Type);
  return out;
}

}  // namespace dravik::deploy::testing
