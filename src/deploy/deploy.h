#pragma once
// The deploy job: from one request it makes a temporary SSH key pair,
// creates machines with it, waits until they run, opens their firewalls,
// reaches each machine over SSH, grows root partitions where needed and
// creates the caller's users. A failure or a time-out removes the machines
// and firewalls the job made; a success removes only the temporary key.
//
// Files: deploy.cpp (input, factory, run order, machines, key pair),
// firewalls.cpp (the firewall step on every cloud), hosts.cpp (the SSH
// steps), clean.cpp (the two clean-ups).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/credentials.h"
#include "clients/http/client.h"
#include "errors/result.h"
#include "firewall/firewall.h"
#include "job/common_job.h"
#include "json/json.h"
#include "keys/keys.h"
#include "metadata/metadata.h"
#include "ssh/client.h"
#include "subnet/subnet.h"
#include "vm/vm.h"

namespace dravik::deploy {

struct DeployUserInput {
  std::string Username;
  std::optional<std::vector<std::string>> PublicKeys;
  bool Sudo = false;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("username", &DeployUserInput::Username),
                           json::F("public_keys", &DeployUserInput::PublicKeys), json::F("sudo", &DeployUserInput::Sudo));
  }
};

using DeployUsersInput = std::optional<std::vector<DeployUserInput>>;

// The request body.
struct DeployInput {
  std::optional<vm::CreateInput> VirtualMachines;  // "vms"
  DeployUsersInput Users;                          // "users"

  // The users' checks (the same as ValidateUsers).
  dravik::Status Validate() const;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("vms", &DeployInput::VirtualMachines), json::F("users", &DeployInput::Users));
  }
};

// Reads a body: keys in any order, unknown keys skipped, null sets a member
// to none, a null entry of "public_keys" reads as "". Not JSON: the reader's error.
dravik::Status DecodeDeployInput(std::string_view text, DeployInput& out);
// {"vms": ... or null, "users": [...] or null}.
std::string EncodeDeployInput(const DeployInput& in);
// "at least one user needs to be specified", "users: username cannot be
// empty", "at least one public_key is required", and the refusal of a user
// name the remote useradd/sudoers would not take as given.
dravik::Status ValidateUsers(const DeployUsersInput& users);

// The temporary key pair: PEM ("RSA PRIVATE KEY") and one authorized-keys
// line ending in a line feed.
struct DeployKey {
  std::string PrivateKey;
  std::string PublicKey;
};

dravik::Result<DeployKey> generateKeys();

// One SSH connection as the job uses it; the real one wraps ssh::Client.
class Remote {
 public:
  virtual ~Remote() = default;
  virtual ssh::CommandResult Command(const std::string& command_line) = 0;
  virtual std::string SudoCommand(const std::string& command, const std::vector<std::string>& args = {}) const = 0;
  virtual void Close() = 0;
};

using RemotePtr = std::shared_ptr<Remote>;

// What the job reaches the outside world through. Defaults() gives the real
// ones (the packages' factories, host discovery, ssh::Client); tests replace
// members.
struct Env {
  std::function<dravik::Result<std::unique_ptr<vm::VM>>(std::string_view, auth::CredentialsPtr)> NewVM;
  std::function<dravik::Result<std::unique_ptr<keys::Keys>>(std::string_view, auth::CredentialsPtr)> NewKeys;
  std::function<dravik::Result<std::unique_ptr<firewall::Firewall>>(std::string_view, auth::CredentialsPtr)>
      NewFirewall;
  std::function<dravik::Result<std::unique_ptr<subnet::Subnet>>(std::string_view, auth::CredentialsPtr)> NewSubnet;
  // The provider of a cloud name; an error when there is none for it.
  std::function<dravik::Result<metadata::MetadataPtr>(std::string_view)> NewMetadata;
  std::function<metadata::MetadataPtr()> NewExternalMetadata;
  std::function<dravik::Result<RemotePtr>(const std::string& host, std::int64_t port, const std::string& user,
                                          const std::string& key, std::chrono::milliseconds timeout,
                                          const ssh::KnownHostsPtr& known_hosts)>
      Dial;
  // The SSH port of the machines: 22, or DRAVIK_TEST_SSH_PORT in tests.
  std::int64_t SSHPort = 22;
  // Factor on the waits' ticks (DRAVIK_TEST_TIME_SCALE); the counts and the
  // texts stay those of the unscaled waits.
  double TimeScale = 1.0;
  // Added for the firewall step: how the cloud calls the job makes itself
  // (EC2, Compute Engine and DigitalOcean accounts) are sent; empty: libcurl.
  clients::httpc::Transport Transport;

  static Env Defaults();
};

class Deploy : public job::EmbeddedJob {
 public:
  Deploy(job::CommonJobPtr record, std::shared_ptr<DeployInput> data, Env env);
  ~Deploy() override;

  dravik::Status Run(const job::Context& ctx) override;
  dravik::Status CleanOK(const job::Context& ctx) override;
  dravik::Status CleanError(const job::Context& ctx) override;

  // Read by tests after a run.
  const DeployInput& Data() const { return *data; }
  std::vector<vm::Instance> Instances() const;
  std::vector<firewall::Instance> Firewalls() const;
  std::string KeyName() const { return deployKeyName; }

 private:
  friend struct DeployTestAccess;  // unit tests reach the steps and lists

  // The run's steps (deploy.cpp).
  dravik::Status run(const job::Context& ctx);
  dravik::Status initClients();
  dravik::Status getMetadata();
  dravik::Status checkAWSSubnet();
  dravik::Status createVMs(const job::Context& ctx);
  dravik::Status waitForVMs(const job::Context& ctx);
  dravik::Status reloadVMs(const job::Context& ctx);
  std::vector<std::string> getAzureFWNames() const;
  std::vector<std::string> getGCEFWNames() const;
  void closeSSH();
  // True when the run must stop: its context was cancelled (time-out or
  // shutdown) or the clean-up after failure has started.
  bool stopped(const job::Context& ctx) const;
  // Machines whose creation returned after the clean-up had started: the
  // run removes them (and the temporary key) itself.
  void removeLateInstances(const std::vector<vm::Instance>& late);
  // Removes the temporary key pair from the account (clean.cpp): fingerprint
  // lookup, then the first key found is deleted; a key already gone counts
  // as removed.
  dravik::Status removeTemporaryKey(const DeployKey& key);
  // Sleeps one tick of the given nominal length (scaled); false when the
  // run was told to stop.
  bool tick(const job::Context& ctx, std::chrono::milliseconds nominal) const;

  // The firewall step (firewalls.cpp).
  dravik::Status setupFirewalls(const job::Context& ctx);
  std::vector<std::string> getFWRanges();
  bool isInternal() const;
  dravik::Status createOrUpdateAWSFW(const job::Context& ctx, const std::vector<std::string>& ranges);
  dravik::Status createGCEFW(const job::Context& ctx, const std::vector<std::string>& ranges);
  dravik::Status updateGCEFW(const job::Context& ctx, const std::vector<std::string>& ranges);
  dravik::Status createAZFW(const job::Context& ctx, const std::vector<std::string>& ranges);
  dravik::Status updateAZFW(const job::Context& ctx, const std::vector<std::string>& ranges);
  dravik::Status createDOFW(const job::Context& ctx, const std::vector<firewall::FirewallRule>& rules);
  dravik::Status updateDOFW(const job::Context& ctx, const std::vector<firewall::FirewallRule>& rules);
  // Called with a firewall the job has just created: under the record's
  // lock, keeps it in `firewalls` and returns true; returns false once the
  // clean-up after failure has started, and the caller then deletes it.
  bool keepCreatedFirewall(const firewall::Instance& fw);
  void logFirewall(const std::string& action, const std::string& id, const std::string& name,
                   const std::string& vpcID, const std::optional<std::vector<firewall::FirewallRule>>& rules,
                   const std::optional<std::vector<std::string>>& tags);

  // The SSH steps (hosts.cpp).
  dravik::Status waitForSSH(const job::Context& ctx);
  dravik::Status initSSHClients();
  dravik::Result<std::string> loginUser() const;
  dravik::Status checkLogins(const job::Context& ctx);
  dravik::Status resizeDisks(const job::Context& ctx);
  dravik::Status createUsers(const job::Context& ctx);
  // The machine's first private or public address by "use_private_network";
  // "" when it has none of that kind.
  std::string address(const vm::Instance& instance) const;

  job::CommonJob& record() const { return Record(); }
  const vm::CreateInput& request() const { return *data->VirtualMachines; }

  Env env;
  std::shared_ptr<DeployInput> data;
  std::optional<DeployKey> deployKey;
  std::string deployKeyName;
  // Guarded by record().Lock(): the clean-up after a time-out reads them
  // while the run may still be working.
  std::vector<vm::Instance> instances;
  std::vector<firewall::Instance> firewalls;
  std::map<std::string, RemotePtr> sshClients;
  // Set by CleanError before it reads the lists: a machine or firewall whose
  // creation returns after this is removed by the run itself, since the
  // clean-up will not see it.
  bool cleanStarted = false;

  std::vector<std::string> firewallNames;
  bool callerNamedFirewalls = false;  // the request named firewalls itself
  std::unique_ptr<vm::VM> vmClient;
  std::unique_ptr<keys::Keys> keysClient;
  std::unique_ptr<firewall::Firewall> firewallClient;
  std::unique_ptr<subnet::Subnet> subnetClient;
  std::optional<metadata::GetOutput> metadataRecord;
  ssh::KnownHostsPtr knownHosts;
};

// The job factory's maker for "deploy": decodes and checks the body, then
// inserts the row; a failure makes no row.
dravik::Result<job::JobPtr> NewDeploy(std::string body, const std::string& cloud,
                                      const auth::CredentialsPtr& credentials);
// The same with the outside world given (tests).
dravik::Result<std::shared_ptr<Deploy>> NewDeployWith(std::string body, const std::string& cloud,
                                                      const auth::CredentialsPtr& credentials, Env env);

}  // namespace dravik::deploy
