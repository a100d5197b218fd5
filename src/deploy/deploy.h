#pragma once
// The deploy job: from one request it makes a temporary SSH key pair,
// creates machines with it, waits until they run, opens their firewalls,
// reaches each machine over SSH, grows root partitions where needed and
// creates the caller's users. A failure or a time-out removes the machines
// and firewalls the job made; a success removes only the temporary key.
//
// Files: deploy.cpp (input, factory, the table of the clouds, run order,
// machines), firewalls.cpp (the firewall step on every cloud), hosts.cpp
// (the SSH steps), clean.cpp (the two clean-ups), account.h (the job's own
// calls on a cloud account), internal.h (what the files share).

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
#include "cloud/kind.h"
#include "context/context.h"
#include "deploy/account.h"
#include "errors/result.h"
#include "firewall/firewall.h"
#include "job/common_job.h"
#include "json/json.h"
#include "keys/keypair.h"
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
// ones (the packages' factories, the deploy accounts, host discovery,
// ssh::Client); tests replace members.
struct Env {
  std::function<dravik::Result<std::unique_ptr<vm::VM>>(std::string_view, auth::CredentialsPtr)> NewVM;
  std::function<dravik::Result<std::unique_ptr<keys::Keys>>(std::string_view, auth::CredentialsPtr)> NewKeys;
  std::function<dravik::Result<std::unique_ptr<firewall::Firewall>>(std::string_view, auth::CredentialsPtr)>
      NewFirewall;
  std::function<dravik::Result<std::unique_ptr<subnet::Subnet>>(std::string_view, auth::CredentialsPtr)> NewSubnet;
  // The job's own calls on the account (account.h).
  std::function<dravik::Result<AccountPtr>(std::string_view, auth::CredentialsPtr)> NewAccount;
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

  static Env Defaults();
};

class Deploy : public job::EmbeddedJob {
 public:
  Deploy(job::CommonJobPtr record, std::shared_ptr<DeployInput> data, Env env);
  ~Deploy() override;

  // The run follows ctx: its waits end and its cloud calls are aborted once
  // ctx ends. The clean-ups remove what they find whatever happens to the
  // caller; ctx only shortens their wait for the machines' removal.
  dravik::Status Run(const Context& ctx) override;
  dravik::Status CleanOK(const Context& ctx) override;
  dravik::Status CleanError(const Context& ctx) override;

  // Read by tests after a run; each a copy taken under the record's lock.
  const DeployInput& Data() const { return *data; }
  std::vector<vm::Instance> Instances() const;
  std::vector<firewall::Instance> Firewalls() const;
  std::string KeyName() const { return deployKeyName; }

 private:
  friend struct DeployTestAccess;  // unit tests reach the steps and lists

  // What differs between the clouds (internal.h; deploy.cpp holds the table).
  struct CloudRow;

  // The addresses of the firewall step: those found (the host, the
  // machines, their subnets) and those allowed (found, widened to every
  // address for a host without a public one).
  struct Sources {
    std::vector<std::string> found;
    std::vector<std::string> allowed;
  };
  using FirewallStep = dravik::Status (Deploy::*)(const Context& ctx, const Sources& sources);

  // The run's steps (deploy.cpp).
  dravik::Status run(const Context& ctx);
  dravik::Status initClients();
  dravik::Status getMetadata();
  dravik::Status checkAWSSubnet();
  dravik::Status createVMs(const Context& ctx);
  dravik::Status waitForVMs(const Context& ctx);
  dravik::Status reloadVMs(const Context& ctx);
  void closeSSH();
  // True when the run must stop: its context ended (time-out or shutdown)
  // or the clean-up after failure has started.
  bool stopped(const Context& ctx) const;
  // Sleeps one tick of the given nominal length (scaled); false when ctx
  // ended first.
  bool tick(const Context& ctx, std::chrono::milliseconds nominal) const;
  // Machines whose creation returned after the clean-up had started: the
  // run removes them (and the temporary key) itself.
  void removeLateInstances(const std::vector<vm::Instance>& late);
  // Logs a resource the job could not remove and tells the caller to
  // remove it by hand.
  void reportLeftBehind(const std::string& what, const std::string& id, const Error& err);

  const CloudRow& row() const;
  // "k3v-fw-<part><cluster>-<job id>": the name of one of the job's own firewalls.
  std::string firewallName(const char* part) const;
  // The job's own firewall names on its cloud (none where it names none).
  std::vector<std::string> ownFirewallNames() const;
  // The firewalls of the request are the caller's (not the ones the run chose).
  bool callerNamedFirewalls() const;
  // The machine's SSH connection, if any.
  RemotePtr connection(const std::string& machine) const;

  // The clean-ups (clean.cpp).
  // Removes the temporary key pair from the account: fingerprint lookup,
  // then the first key found is deleted; a key already gone counts as removed.
  dravik::Status removeTemporaryKey(const keys::KeyPair& key);
  // Everything the clean-up after failure removes, taken under the lock as
  // the run is told to remove what it still creates.
  struct Leftovers;
  Leftovers takeLeftovers();
  // Asks for every machine's removal; returns those the cloud is still to remove.
  std::vector<std::string> removeMachines(const Leftovers& left);
  // Waits until the cloud reports the machines terminated or lists them no more.
  void awaitRemoval(const Context& ctx, vm::VM& vms, std::vector<std::string> awaited);
  void removeFirewalls(const Leftovers& left);

  // The firewall step (firewalls.cpp).
  dravik::Status setupFirewalls(const Context& ctx);
  std::vector<std::string> getFWRanges();
  bool isInternal() const;
  dravik::Status createAWSFW(const Context& ctx, const Sources& sources);
  dravik::Status updateAWSFW(const Context& ctx, const Sources& sources);
  dravik::Status attachAWSGroups(const std::vector<std::string>& groups);
  dravik::Status createGCEFW(const Context& ctx, const Sources& sources);
  dravik::Status updateGCEFW(const Context& ctx, const Sources& sources);
  dravik::Status createAZFW(const Context& ctx, const Sources& sources);
  dravik::Status updateAZFW(const Context& ctx, const Sources& sources);
  dravik::Status createDOFW(const Context& ctx, const Sources& sources);
  dravik::Status updateDOFW(const Context& ctx, const Sources& sources);
  // The firewall's creation in the cloud, run to its end even when the run
  // is told to stop: a firewall made whose answer is lost would be left behind.
  dravik::Result<firewall::CreateOutput> createFirewall(const firewall::CreateInput& in);
  // Called with a firewall the job has just created: under the record's
  // lock, keeps it in `firewalls` and returns true; returns false once the
  // clean-up after failure has started, and the caller then deletes it.
  bool keepCreatedFirewall(const firewall::Instance& fw);
  // "<action> firewall <id>[ <name>]" as a message.
  void tellFirewall(const std::string& action, const firewall::Instance& fw);
  // A firewall the job created: kept for the clean-up, or removed at once
  // when the clean-up has already read the list.
  void keepOrRemove(const firewall::Instance& fw);
  void created(const firewall::Instance& fw) {
    tellFirewall("Created", fw);
    keepOrRemove(fw);
  }

  // The SSH steps (hosts.cpp).
  dravik::Status waitForSSH(const Context& ctx);
  dravik::Status initSSHClients();
  dravik::Result<std::string> loginUser() const;
  dravik::Status checkLogins(const Context& ctx);
  dravik::Status resizeDisks(const Context& ctx);
  dravik::Status createUsers(const Context& ctx);
  // The machine's first private or public address by "use_private_network";
  // "" when it has none of that kind.
  std::string address(const vm::Instance& instance) const;

  job::CommonJob& record() const { return Record(); }
  const vm::CreateInput& request() const { return *data->VirtualMachines; }

  Env env;
  std::shared_ptr<DeployInput> data;
  std::optional<cloud::Kind> kind;  // the record's cloud, read once
  std::optional<keys::KeyPair> deployKey;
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

  // The names the run chose for the job's firewalls before creating the machines.
  std::vector<std::string> firewallNames;
  std::unique_ptr<vm::VM> vmClient;
  std::unique_ptr<keys::Keys> keysClient;
  std::unique_ptr<firewall::Firewall> firewallClient;
  std::unique_ptr<subnet::Subnet> subnetClient;
  AccountPtr account;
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
