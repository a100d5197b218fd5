/*
 * Runs a deploy job from the decoded request to machines with users on them. NewDeployWith checks
 * the input and builds the job; Run then drives the steps in a fixed order, each using what
 * earlier ones stored: services, host metadata, temporary key, machines, firewalls, SSH
 * connections. A clean-up may start while the run is still going, so the state both touch is
 * guarded by the record's lock, and cleanStarted tells the run to stop and to remove late machines
 * itself. What differs between clouds is read from one table, through row(). Env holds the
 * factories for everything outside the process.
 */
#include "deploy/deploy.h"

#include <cerrno>
#include <array>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "deploy/internal.h"
#include "ids/xid.h"
#include "job/queue.h"
#include "keys/fingerprint.h"
#include "log/log.h"
#include "metadata/providers.h"
#include "timefmt/duration.h"

namespace dravik::deploy {

namespace {

// Thirty minutes; NewDeployWith sets it on each job it makes.
constexpr auto kTTL = std::chrono::seconds(1800);

// The user names that useradd takes on every distribution we deploy and that
// sudo does not skip in /etc/sudoers.d (a "." in the file name would).
bool validUsername(std::string_view name) {
  // The emptiness test has to come first, because name[0] is read right after it. "deploy-1" and
  // "_svc" pass; "1deploy", "Deploy" and "a.b" do not.
  if (name.empty() || name.size() > 32) return false;
  auto c0 = name[0];
  if (!((c0 >= 'a' && c0 <= 'z') || c0 == '_')) return false;
  for (char c : name.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

// One SSH connection over the project's SSH client.
class SSHRemote final : public Remote {
 public:
  explicit SSHRemote(std::unique_ptr<ssh::Client> client) : client_(std::move(client)) {}
  ssh::CommandResult Command(const std::string& command_line) override { return client_->Command(command_line); }
  std::string SudoCommand(const std::string& command, const std::vector<std::string>& args) const override {
    return client_->SudoCommand(command, args);
  }
  void Close() override { client_->Close(); }

 private:
  std::unique_ptr<ssh::Client> client_;
};

// DRAVIK_TEST_SSH_PORT when it is a port number (1 to 65535), else 22.
std::int64_t sshPortFromEnv() {
  const char* v = std::getenv("DRAVIK_TEST_SSH_PORT");
  if (!v || !*v) return 22;
  char* end = nullptr;
  // strtol reports overflow through errno and does not reset it on success, so an old value must
  // be cleared first. "2222" gives 2222, while "22x" (text left over) and "70000" (out of range)
  // both give 22.
  errno = 0;
  long port = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || port < 1 || port > 65535) return 22;
  return port;
}

}  // namespace

// --- input ---------------------------------------------------------------------------

dravik::Status ValidateUsers(const DeployUsersInput& users) {
  // Stops at the first problem and reports that one. An absent user list and an empty one are
  // treated alike, as are absent and empty public keys.
  if (!users || users->empty()) return Error("at least one user needs to be specified");
  for (const auto& user : *users) {
    // Tested apart from validUsername, which would refuse an empty name too, so that the caller
    // gets the plainer message.
    if (user.Username.empty()) return Error("users: username cannot be empty");
    if (!user.PublicKeys || user.PublicKeys->empty()) return Error("at least one public_key is required");
    if (!validUsername(user.Username))
      return Error("invalid username " + json::Quote(user.Username) +
                   ": a user name starts with a lower-case letter or \"_\" and holds at most 32 lower-case "
                   "letters, digits, \"_\" or \"-\"");
  }
  return OK();
}

// Covers the users alone; NewDeployWith checks separately that a machine request is present.
dravik::Status DeployInput::Validate() const { return ValidateUsers(Users); }

dravik::Status DecodeDeployInput(std::string_view text, DeployInput& out) { return json::Decode(text, out); }

std::string EncodeDeployInput(const DeployInput& in) { return json::Dump(json::Encode(in)); }

// --- outside world -------------------------------------------------------------------

Env Env::Defaults() {
  Env env;
  env.NewVM = [](std::string_view cloud, auth::CredentialsPtr creds) { return vm::New(cloud, std::move(creds)); };
  env.NewKeys = [](std::string_view cloud, auth::CredentialsPtr creds) {
    return keys::New(cloud, std::move(creds));
  };
  env.NewFirewall = [](std::string_view cloud, auth::CredentialsPtr creds) {
    return firewall::New(cloud, std::move(creds));
  };
  env.NewSubnet = [](std::string_view cloud, auth::CredentialsPtr creds) {
    return subnet::New(cloud, std::move(creds));
  };
  // No transport is passed, so the account takes the default one declared with NewAccount.
  env.NewAccount = [](std::string_view cloud, auth::CredentialsPtr creds) {
    return deploy::NewAccount(cloud, std::move(creds));
  };
  env.NewMetadata = [](std::string_view cloud) { return metadata::New(cloud); };
  env.NewExternalMetadata = []() -> metadata::MetadataPtr { return std::make_unique<metadata::ExternalMetadata>(); };
  env.Dial = [](const std::string& host, std::int64_t port, const std::string& user, const std::string& key,
                std::chrono::milliseconds timeout, const ssh::KnownHostsPtr& known) -> dravik::Result<RemotePtr> {
    auto client = ssh::Client::New(host, port, user, key, timeout, known);
    if (!client) return client.error();
    // Shared ownership matters here: connection() hands out copies, so a step that holds one keeps
    // the object alive after closeSSH or takeLeftovers has emptied the map and closed it.
    return RemotePtr(std::make_shared<SSHRemote>(std::move(*client)));
  };
  env.SSHPort = sshPortFromEnv();
  env.TimeScale = job::TimeScaleFromEnv();
  return env;
}

// --- the clouds ------------------------------------------------------------------------

const Deploy::CloudRow& Deploy::row() const {
  using Row = CloudRow;
  using L = LoginUser;
  // One row per cloud kind, in the order of cloud::kKinds.
  static const std::array<Row, cloud::kKindCount> rows = {
      // login, firewall name parts, names first, create, update, subnet ranges, subnet check, address hint,
      // grows partitions, fingerprint
      Row{L::ImageOrOSUser, {""}, false, &Deploy::createAWSFW, &Deploy::updateAWSFW, true, true, true, false,
          keys::FingerprintAWS},  // aws
      Row{L::KeyName, {"out-", "in-"}, true, &Deploy::createGCEFW, &Deploy::updateGCEFW, true, false, false, false,
          keys::Fingerprint},  // gce
      Row{L::KeyName, {""}, true, &Deploy::createAZFW, &Deploy::updateAZFW, true, false, false, true,
          keys::Fingerprint},  // az
      Row{L::ImageUser, {""}, false, &Deploy::createDOFW, &Deploy::updateDOFW, false, false, false, false,
          keys::Fingerprint},  // do
      Row{L::ImageUser, {}, false, nullptr, nullptr, true, false, false, false, keys::Fingerprint},  // s3
  };
  // A name that is no cloud fails at the services' factories before any
  // step reads the row; until then it reads as a cloud with nothing of its own.
  static const Row none{L::ImageUser, {}, false, nullptr, nullptr, false, false, false, false, keys::Fingerprint};
  // The rows are found by position, so their order must match cloud::Index. The two function
  // pointers are null for s3 and for none, and a caller has to allow for that before calling
  // through them.
  return kind ? rows[cloud::Index(*kind)] : none;
}

// The job's id keeps the names of two deployments of one cluster apart. Part "out-", cluster
// "demo" and job "42" give "k3v-fw-out-demo-42".
std::string Deploy::firewallName(const char* part) const {
  return "k3v-fw-" + std::string(part) + request().ClusterName + "-" + record().ID;
}

// Yields one name per part in the cloud's row: two on gce (out and in), one on aws, az and do,
// where the part is empty, and none on s3.
std::vector<std::string> Deploy::ownFirewallNames() const {
  std::vector<std::string> names;
  for (const char* part : row().firewallNameParts) names.push_back(firewallName(part));
  return names;
}

// run() may copy firewallNames into the request, so a filled list alone does not prove that the
// caller chose it. A list equal to firewallNames is the job's own.
bool Deploy::callerNamedFirewalls() const {
  return !request().Firewalls.empty() && request().Firewalls != firewallNames;
}

// --- the job -------------------------------------------------------------------------

Deploy::Deploy(job::CommonJobPtr rec, std::shared_ptr<DeployInput> input, Env environment)
    : EmbeddedJob(std::move(rec)),
      env(std::move(environment)),
      data(std::move(input)),
      kind(cloud::ParseKind(record().Cloud)),
      knownHosts(std::make_shared<ssh::KnownHosts>()) {}

Deploy::~Deploy() = default;

// Returns a copy taken under the lock, so callers can loop over it and make slow cloud calls
// without holding the lock.
std::vector<vm::Instance> Deploy::Instances() const {
  std::shared_lock lock(record().Lock());
  return instances;
}

std::vector<firewall::Instance> Deploy::Firewalls() const {
  std::shared_lock lock(record().Lock());
  return firewalls;
}

// Null when the machine has no connection, which is also the answer once closeSSH or the clean-up
// has emptied the map.
RemotePtr Deploy::connection(const std::string& machine) const {
  std::shared_lock lock(record().Lock());
  auto it = sshClients.find(machine);
  return it == sshClients.end() ? nullptr : it->second;
}

// True once the context has ended or takeLeftovers has set cleanStarted. It takes the record's
// lock itself, so it must not be called with that lock held.
bool Deploy::stopped(const Context& ctx) const {
  if (ctx.Done()) return true;
  std::shared_lock lock(record().Lock());
  return cleanStarted;
}

// Waits for the nominal time multiplied by env.TimeScale: 5 s at a scale of 0.1 is 500 ms. Returns
// false when the context ended the wait, which callers take as the order to stop.
bool Deploy::tick(const Context& ctx, std::chrono::milliseconds nominal) const {
  auto scaled = std::chrono::duration<double, std::nano>(nominal) * env.TimeScale;
  return !ctx.WaitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(scaled));
}

// The cloud's own error goes to the log, while the job's message names the resource and asks the
// user to remove it by hand.
void Deploy::reportLeftBehind(const std::string& what, const std::string& id, const Error& err) {
  log::Errorf("failed to remove {} {}: {}", what, id, err.Message());
  AddMessage("Failed to remove " + what + " " + id + ", please login and remove it manually in the cloud control panel",
             job::MessageType::Error);
}

// The map is swapped out under the lock and the connections are closed after its release, so a
// slow close does not block other users of the record. takeLeftovers swaps the same map, so each
// connection ends up with one of the two.
void Deploy::closeSSH() {
  std::map<std::string, RemotePtr> clients;
  {
    std::unique_lock lock(record().Lock());
    clients.swap(sshClients);
  }
  for (auto& [id, client] : clients)
    if (client) client->Close();
}

// Turns an exception from any step into an error status. The connections are therefore closed on
// every way out, and nothing derived from a throw reaches the caller.
dravik::Status Deploy::Run(const Context& ctx) {
  dravik::Status st;
  try {
    st = run(ctx);
  } catch (const std::exception& e) {
    log::Errorf("panic: {}\n{}\n", e.what(), "(no call stack: caught at the top of the deploy run)");
    st = Error(std::string("panic: ") + e.what());
  } catch (...) {
    log::Errorf("panic: {}\n{}\n", "unknown exception", "(no call stack: caught at the top of the deploy run)");
    st = Error("panic: unknown exception");
  }
  closeSSH();
  return st;
}

dravik::Status Deploy::run(const Context& ctx) {
  auto info = [this](const std::string& text) { AddMessage(text, job::MessageType::Info); };
  // Each step, then the stop check between it and the next.
  auto step = [&](dravik::Status st) -> dravik::Status {
    // The step has already run when its status arrives here. Its own error wins over a stop, so
    // the real cause is reported when both apply.
    if (!st) return st;
    if (stopped(ctx)) return Error(kStopped);
    return OK();
  };

  info("Starting deploy job");
  if (auto st = step(initClients()); !st) return st;
  if (auto st = step(getMetadata()); !st) return st;
  // Done before the key and the machines exist, so an unsuitable subnet ends the job with nothing
  // to remove.
  if (row().checksSubnet && !request().SubnetID.empty())
    if (auto st = step(checkAWSSubnet()); !st) return st;

  info("Generating temporary ssh keypair");
  auto key = keys::NewKeyPair();
  if (!key) return key.error();
  {
    // Stored before createVMs, which hands the public key to the cloud. A clean-up that starts
    // during the creation then already knows which key to look for.
    std::unique_lock lock(record().Lock());
    deployKey = *key;
    deployKeyName = ids::New();
  }
  // NewDeployWith refuses input without a machine request, so there is something to dereference.
  auto& req = *data->VirtualMachines;
  // The caller's "key" is never used: the machines get the temporary key.
  req.Key = keys::CreateInput{deployKeyName, key->PublicKey};
  if (stopped(ctx)) return Error(kStopped);

  info("Creating virtual machines");
  // On gce and az the job's firewall names go into the request before the machines are created. On
  // aws and do the list stays empty here, and a list from the caller is left alone on every cloud.
  if (req.Firewalls.empty() && row().namesFirewallsFirst) {
    firewallNames = ownFirewallNames();
    req.Firewalls = firewallNames;
  }
  if (auto st = step(createVMs(ctx)); !st) return st;

  info("Waiting for virtual machines to boot");
  // Not passed through step, because waitForVMs looks for a stop itself in every round and returns
  // kStopped; reloadVMs does so before each machine.
  if (auto st = waitForVMs(ctx); !st) return st;
  info("All virtual machines are running");
  info("Reloading virtual machines data from cloud");
  if (auto st = step(reloadVMs(ctx)); !st) return st;

  if (!req.SkipFW) {
    info("Setting up firewalls");
    if (auto st = step(setupFirewalls(ctx)); !st) return st;
  }

  if (auto st = step(waitForSSH(ctx)); !st) return st;
  if (auto st = step(checkLogins(ctx)); !st) return st;
  if (auto st = step(resizeDisks(ctx)); !st) return st;
  return createUsers(ctx);
}

// The services are built as locals and stored together at the end. A factory that fails leaves the
// members untouched, and the lock is not held while the factories run.
dravik::Status Deploy::initClients() {
  const std::string& cloud = record().Cloud;
  const auto& creds = record().Credentials;
  auto v = env.NewVM(cloud, creds);
  if (!v) return v.error();
  auto k = env.NewKeys(cloud, creds);
  if (!k) return k.error();
  auto f = env.NewFirewall(cloud, creds);
  if (!f) return f.error();
  std::unique_ptr<subnet::Subnet> s;
  // Clouds without subnet ranges in their row, do among them, get a null subnetClient.
  if (row().subnetRanges) {
    auto made = env.NewSubnet(cloud, creds);
    if (!made) return made.error();
    s = std::move(*made);
  }
  auto a = env.NewAccount(cloud, creds);
  if (!a) return a.error();
  // The clean-up after a time-out may read the services while the run goes on.
  std::unique_lock lock(record().Lock());
  vmClient = std::move(*v);
  keysClient = std::move(*k);
  firewallClient = std::move(*f);
  subnetClient = std::move(s);
  account = std::move(*a);
  return OK();
}

// Tries the cloud's own metadata first and the external source second, when the provider cannot be
// made or its Get fails. The job fails if neither answers.
dravik::Status Deploy::getMetadata() {
  AddMessage("Detecting environment", job::MessageType::Info);
  bool external = false;
  metadata::MetadataPtr provider;
  if (auto p = env.NewMetadata(record().Cloud); p) {
    provider = std::move(*p);
  } else {
    provider = env.NewExternalMetadata();
    external = true;
  }
  auto got = provider->Get();
  if (!got) {
    // The external source was the one just asked, so there is no other to turn to.
    if (external) return got.error();
    got = env.NewExternalMetadata()->Get();
    if (!got) return got.error();
  }
  metadata::GetOutput host = std::move(*got);
  bool hasPublic = host.Network.PublicIP && !host.Network.PublicIP->empty();
  // Takes just the public address from the external source and keeps the rest of the cloud's
  // answer. A failure here is ignored, leaving the address absent or empty.
  if (!hasPublic) {
    // The firewall step copes with a host without a public address.
    if (auto ext = env.NewExternalMetadata()->Get(); ext) host.Network.PublicIP = ext->Network.PublicIP;
  }
  metadataRecord = std::move(host);
  return OK();
}

// Needs exactly one match. That subnet is accepted if it assigns public addresses or if the
// request uses the private network, where none are needed.
dravik::Status Deploy::checkAWSSubnet() {
  const std::string& id = request().SubnetID;
  auto found = account->Subnets(id);
  if (!found) return found.error();
  if (found->empty()) return Error("subnet #" + id + " not found");
  if (found->size() > 1) return Error("subnet #" + id + " id ambiguous");
  if (request().UsePrivateNetwork || found->front().MapPublicIpOnLaunch) return OK();
  return Error("option \"Auto-assign Public IP\" for subnet #" + id +
               " is disabled. Please enable it if you want to use this subnet for deployment");
}

dravik::Status Deploy::createVMs(const Context&) {
  Result<vm::CreateOutput> out = Error("");
  {
    // The creation runs to its end even when the run is told to stop: the
    // machines it makes are then removed below, not left behind unknown.
    Detach detach;
    out = vmClient->Create(request());
  }
  if (!out) return out.error();
  std::vector<vm::Instance> made = out->value_or(std::vector<vm::Instance>{});
  bool late = false;
  {
    // Reading cleanStarted and storing the machines under one lock leaves no gap. Either the
    // clean-up copies the list with these machines in it, or this run sees the flag and removes
    // them itself; split into two locks, machines could be missed by both.
    std::unique_lock lock(record().Lock());
    late = cleanStarted;
    if (!late) instances = made;
  }
  if (late) {
    removeLateInstances(made);
    return Error(kStopped);
  }
  record().SetResult(made);
  return OK();
}

// Deletes machines that came into being after the clean-up took its copy of the list. One that is
// already gone counts as removed, and a failed removal is reported without ending the loop.
void Deploy::removeLateInstances(const std::vector<vm::Instance>& late) {
  // The run has been told to stop; the removals go on regardless.
  Detach detach;
  for (const auto& machine : late) {
    auto st = vmClient->Delete(vm::DeleteInput{machine.ID});
    if (!st && !st.error().Is(ErrorKind::NotFound))
      reportLeftBehind("vm", machine.ID, st.error());
    else
      log::Warnf("removed vm {}, created after the job's clean-up had started", machine.ID);
  }
  // The clean-up may have looked for the key before the machine creation
  // imported it.
  std::optional<keys::KeyPair> key;
  // The key is copied out and the lock released before removeTemporaryKey is called, since that
  // method takes the same lock.
  std::string name;
  {
    std::shared_lock lock(record().Lock());
    key = deployKey;
    name = deployKeyName;
  }
  if (key)
    if (auto st = removeTemporaryKey(*key); !st) reportLeftBehind("temporary key", name, st.error());
}

// Waits before the first question and counts that wait too, so the last tick ends in the time-out,
// not in a question. With a limit of three ticks, the states would be asked for twice.
dravik::Status Deploy::waitForVMs(const Context& ctx) {
  for (int count = 0;;) {
    if (!tick(ctx, kTick)) return Error(kStopped);
    if (++count >= kTicks) return Error("Could not get VM statuses in " + FormatDuration(kTick * kTicks));
    // A clean-up can set cleanStarted without the context having ended, and tick would not notice
    // that.
    if (stopped(ctx)) return Error(kStopped);
    std::vector<std::string> ids;
    for (const auto& machine : Instances()) ids.push_back(machine.ID);
    auto states = vmClient->Status(vm::StatusInput{ids});
    if (!states) return errors::Wrap("Checking VMs statuses", states.error());
    // Every requested id must be listed and running. A machine the cloud does not list yet is no
    // error: with two ids and one state returned, the loop goes round again.
    bool all = states->size() == ids.size();
    for (const auto& id : ids) {
      auto it = states->find(id);
      if (it == states->end() || it->second != vm::kStateRunning) all = false;
    }
    if (all) return OK();
  }
}

// Replaces each stored machine with the cloud's current data, by position. This holds because the
// list keeps its length and order after createVMs: the clean-up copies it and does not shrink it.
// The cloud is asked outside the lock, which is taken for the assignment alone and released before
// the next machine.
dravik::Status Deploy::reloadVMs(const Context& ctx) {
  const auto machines = Instances();
  for (std::size_t i = 0; i < machines.size(); ++i) {
    if (stopped(ctx)) return Error(kStopped);
    auto got = vmClient->Get(vm::GetInput{machines[i].ID});
    if (!got) return got.error();
    std::unique_lock lock(record().Lock());
    instances[i] = static_cast<const vm::Instance&>(*got);
  }
  // Replaces the result that createVMs set before the machines had booted.
  record().SetResult(Instances());
  return OK();
}

// --- the factory ---------------------------------------------------------------------

dravik::Result<std::shared_ptr<Deploy>> NewDeployWith(std::string body, const std::string& cloud,
                                                      const auth::CredentialsPtr& credentials, Env env) {
  // The body is decoded and checked before the record is made, so bad input creates no record. It
  // is moved into the record afterwards, when the decoder no longer needs it.
  auto input = std::make_shared<DeployInput>();
  if (auto st = DecodeDeployInput(body, *input); !st) return st.error();
  if (auto st = input->Validate(); !st) return st.error();
  if (!input->VirtualMachines) return Error("vms: a machine request is required");
  auto record = job::NewCommonJob(std::move(body), cloud, credentials);
  if (!record) return record.error();
  auto job = std::make_shared<Deploy>(*record, std::move(input), std::move(env));
  // The row gets the time to live at its next save (the queue's "queued").
  job->SetTTL(kTTL);
  return job;
}

dravik::Result<job::JobPtr> NewDeploy(std::string body, const std::string& cloud,
                                      const auth::CredentialsPtr& credentials) {
  // The default environment is built anew for each job, so the SSH port and the time scale are
  // read from the process environment at this point.
  auto made = NewDeployWith(std::move(body), cloud, credentials, Env::Defaults());
  if (!made) return made.error();
  return job::JobPtr(std::move(*made));
}

}  // namespace dravik::deploy
