#include "deploy/deploy.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "clients/aws/ec2_subnets.h"
#include "clients/http/base64.h"
#include "cloud/aws.h"
#include "ids/xid.h"
#include "job/queue.h"
#include "log/log.h"
#include "metadata/providers.h"
#include "timefmt/duration.h"

namespace dravik::deploy {

namespace {

// The waits for running machines and for SSH: a tick of 10 seconds, at most
// 60 ticks (the 60th ends the wait).
constexpr std::chrono::seconds kTick(10);
constexpr int kTicks = 60;
constexpr auto kTTL = std::chrono::seconds(1800);

// The outcome of a run told to stop (time-out, shutdown, clean-up started):
// the queue no longer reads it.
constexpr const char* kStopped = "the deploy run was stopped";

// The user names that useradd takes on every distribution we deploy and that
// sudo does not skip in /etc/sudoers.d (a "." in the file name would).
bool validUsername(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  auto c0 = name[0];
  if (!((c0 >= 'a' && c0 <= 'z') || c0 == '_')) return false;
  for (char c : name.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::string opensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string out(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out.append(": ").append(buf);
  }
  return out;
}

void appendU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void appendString(std::string& out, std::string_view s) {
  appendU32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// An SSH mpint of a non-negative number: big-endian, a leading zero byte when
// the top bit is set, no bytes for zero.
void appendMpint(std::string& out, const BIGNUM* bn) {
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  appendString(out, bytes);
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
  errno = 0;
  long port = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || port < 1 || port > 65535) return 22;
  return port;
}

}  // namespace

// --- input ---------------------------------------------------------------------------

dravik::Status ValidateUsers(const DeployUsersInput& users) {
  if (!users || users->empty()) return Error("at least one user needs to be specified");
  for (const auto& user : *users) {
    if (user.Username.empty()) return Error("users: username cannot be empty");
    if (!user.PublicKeys || user.PublicKeys->empty()) return Error("at least one public_key is required");
    if (!validUsername(user.Username))
      return Error("invalid username " + json::Quote(user.Username) +
                   ": a user name starts with a lower-case letter or \"_\" and holds at most 32 lower-case "
                   "letters, digits, \"_\" or \"-\"");
  }
  return OK();
}

dravik::Status DeployInput::Validate() const { return ValidateUsers(Users); }

dravik::Status DecodeDeployInput(std::string_view text, DeployInput& out) { return json::Decode(text, out); }

std::string EncodeDeployInput(const DeployInput& in) { return json::Dump(json::Encode(in)); }

// --- key pair ------------------------------------------------------------------------

dravik::Result<DeployKey> generateKeys() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!pkey) return Error(opensslError("generating the RSA key"));

  DeployKey out;
  {
    // PKCS #1 in a PEM block "RSA PRIVATE KEY".
    std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> enc(
        OSSL_ENCODER_CTX_new_for_pkey(pkey.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr),
        OSSL_ENCODER_CTX_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!enc || !bio || OSSL_ENCODER_to_bio(enc.get(), bio.get()) != 1)
      return Error(opensslError("encoding the private key"));
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    if (len <= 0 || !data) return Error("encoding the private key: empty output");
    out.PrivateKey.assign(data, static_cast<std::size_t>(len));
  }
  {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
      BN_free(n);
      BN_free(e);
      return Error(opensslError("encoding the public key"));
    }
    std::string blob;
    appendString(blob, "ssh-rsa");
    appendMpint(blob, e);
    appendMpint(blob, n);
    BN_free(n);
    BN_free(e);
    out.PublicKey = "ssh-rsa " + clients::httpc::Base64(blob) + "\n";
  }
  return out;
}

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
  env.NewMetadata = [](std::string_view cloud) { return metadata::New(cloud); };
  env.NewExternalMetadata = []() -> metadata::MetadataPtr { return std::make_unique<metadata::ExternalMetadata>(); };
  env.Dial = [](const std::string& host, std::int64_t port, const std::string& user, const std::string& key,
                std::chrono::milliseconds timeout, const ssh::KnownHostsPtr& known) -> dravik::Result<RemotePtr> {
    auto client = ssh::Client::New(host, port, user, key, timeout, known);
    if (!client) return client.error();
    return RemotePtr(std::make_shared<SSHRemote>(std::move(*client)));
  };
  env.SSHPort = sshPortFromEnv();
  env.TimeScale = job::TimeScaleFromEnv();
  return env;
}

// --- the job -------------------------------------------------------------------------

Deploy::Deploy(job::CommonJobPtr record, std::shared_ptr<DeployInput> input, Env environment)
    : EmbeddedJob(std::move(record)),
      env(std::move(environment)),
      data(std::move(input)),
      knownHosts(std::make_shared<ssh::KnownHosts>()) {}

Deploy::~Deploy() = default;

std::vector<vm::Instance> Deploy::Instances() const {
  std::shared_lock lock(record().Lock());
  return instances;
}

std::vector<firewall::Instance> Deploy::Firewalls() const {
  std::shared_lock lock(record().Lock());
  return firewalls;
}

bool Deploy::keepCreatedFirewall(const firewall::Instance& fw) {
  std::unique_lock lock(record().Lock());
  if (cleanStarted) return false;
  firewalls.push_back(fw);
  return true;
}

bool Deploy::stopped(const job::Context& ctx) const {
  if (ctx.Cancelled()) return true;
  std::shared_lock lock(record().Lock());
  return cleanStarted;
}

bool Deploy::tick(const job::Context& ctx, std::chrono::milliseconds nominal) const {
  auto scaled = std::chrono::duration<double, std::nano>(nominal) * env.TimeScale;
  return ctx.Sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(scaled));
}

void Deploy::closeSSH() {
  std::map<std::string, RemotePtr> clients;
  {
    std::unique_lock lock(record().Lock());
    clients.swap(sshClients);
  }
  for (auto& [id, client] : clients)
    if (client) client->Close();
}

dravik::Status Deploy::Run(const job::Context& ctx) {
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

dravik::Status Deploy::run(const job::Context& ctx) {
  auto info = [this](const std::string& text) { AddMessage(text, job::MessageType::Info); };
  const std::string& cloud = record().Cloud;

  info("Starting deploy job");
  if (auto st = initClients(); !st) return st;
  if (stopped(ctx)) return Error(kStopped);

  if (auto st = getMetadata(); !st) return st;
  if (stopped(ctx)) return Error(kStopped);

  if (cloud == "aws" && !request().SubnetID.empty()) {
    if (auto st = checkAWSSubnet(); !st) return st;
    if (stopped(ctx)) return Error(kStopped);
  }

  info("Generating temporary ssh keypair");
  auto key = generateKeys();
  if (!key) return key.error();
  {
    std::unique_lock lock(record().Lock());
    deployKey = *key;
    deployKeyName = ids::New();
  }
  auto& req = *data->VirtualMachines;
  // The caller's "key" is never used: the machines get the temporary key.
  req.Key = keys::CreateInput{deployKeyName, key->PublicKey};
  if (stopped(ctx)) return Error(kStopped);

  info("Creating virtual machines");
  if (!req.Firewalls.empty()) {
    callerNamedFirewalls = true;
  } else if (cloud == "az") {
    firewallNames = getAzureFWNames();
    req.Firewalls = firewallNames;
  } else if (cloud == "gce") {
    firewallNames = getGCEFWNames();
    req.Firewalls = firewallNames;
  }
  if (auto st = createVMs(ctx); !st) return st;
  if (stopped(ctx)) return Error(kStopped);

  info("Waiting for virtual machines to boot");
  if (auto st = waitForVMs(ctx); !st) return st;
  info("All virtual machines are running");
  info("Reloading virtual machines data from cloud");
  if (auto st = reloadVMs(ctx); !st) return st;
  if (stopped(ctx)) return Error(kStopped);

  if (!req.SkipFW) {
    info("Setting up firewalls");
    if (auto st = setupFirewalls(ctx); !st) return st;
    if (stopped(ctx)) return Error(kStopped);
  }

  if (auto st = waitForSSH(ctx); !st) return st;
  if (stopped(ctx)) return Error(kStopped);
  if (auto st = checkLogins(ctx); !st) return st;
  if (stopped(ctx)) return Error(kStopped);
  if (auto st = resizeDisks(ctx); !st) return st;
  if (stopped(ctx)) return Error(kStopped);
  return createUsers(ctx);
}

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
  if (cloud != "do") {
    auto made = env.NewSubnet(cloud, creds);
    if (!made) return made.error();
    s = std::move(*made);
  }
  // The clean-up after a time-out may read the services while the run goes on.
  std::unique_lock lock(record().Lock());
  vmClient = std::move(*v);
  keysClient = std::move(*k);
  firewallClient = std::move(*f);
  subnetClient = std::move(s);
  return OK();
}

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
    if (external) return got.error();
    got = env.NewExternalMetadata()->Get();
    if (!got) return got.error();
  }
  metadata::GetOutput host = std::move(*got);
  bool hasPublic = host.Network.PublicIP && !host.Network.PublicIP->empty();
  if (!hasPublic) {
    // The firewall step copes with a host without a public address.
    if (auto ext = env.NewExternalMetadata()->Get(); ext) host.Network.PublicIP = ext->Network.PublicIP;
  }
  metadataRecord = std::move(host);
  return OK();
}

dravik::Status Deploy::checkAWSSubnet() {
  namespace ec2 = clients::aws;
  const std::string& id = request().SubnetID;
  cloud::Aws account(record().Credentials);
  auto client = account.GetEC2Client();
  if (!client) return errors::Wrap("getting AWS client", client.error());
  ec2::DescribeSubnetsInput in;
  in.SubnetIds = {id};
  auto out = ec2::DescribeSubnets(*client, in);
  if (!out) return errors::Wrap("loading subnet #" + id, out.error());
  if (out->Subnets.empty()) return Error("subnet #" + id + " not found");
  if (out->Subnets.size() > 1) return Error("subnet #" + id + " id ambiguous");
  if (request().UsePrivateNetwork || out->Subnets[0].MapPublicIpOnLaunch.value_or(false)) return OK();
  return Error("option \"Auto-assign Public IP\" for subnet #" + id +
               " is disabled. Please enable it if you want to use this subnet for deployment");
}

std::vector<std::string> Deploy::getAzureFWNames() const {
  return {"k3v-fw-" + request().ClusterName + "-" + GetID()};
}

std::vector<std::string> Deploy::getGCEFWNames() const {
  return {"k3v-fw-out-" + request().ClusterName + "-" + GetID(), "k3v-fw-in-" + request().ClusterName + "-" + GetID()};
}

dravik::Status Deploy::createVMs(const job::Context&) {
  auto out = vmClient->Create(request());
  if (!out) return out.error();
  std::vector<vm::Instance> made = out->value_or(std::vector<vm::Instance>{});
  bool late = false;
  {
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

void Deploy::removeLateInstances(const std::vector<vm::Instance>& late) {
  for (const auto& machine : late) {
    auto st = vmClient->Delete(vm::DeleteInput{machine.ID});
    if (!st && !st.error().Is(ErrorKind::NotFound)) {
      log::Errorf("failed to remove vm {}: {}", machine.ID, st.error().Message());
      AddMessage("Failed to remove vm " + machine.ID + ", please login and remove it manually in the cloud control panel",
                 job::MessageType::Error);
    } else {
      log::Warnf("removed vm {}, created after the job's clean-up had started", machine.ID);
    }
  }
  // The clean-up may have looked for the key before the machine creation
  // imported it.
  std::optional<DeployKey> key;
  std::string name;
  {
    std::shared_lock lock(record().Lock());
    key = deployKey;
    name = deployKeyName;
  }
  if (key) {
    if (auto st = removeTemporaryKey(*key); !st) {
      log::Errorf("failed to remove temporary key {}: {}", name, st.error().Message());
      AddMessage("Failed to remove temporary key " + name + ", please login and remove it manually in the cloud control panel",
                 job::MessageType::Error);
    }
  }
}

dravik::Status Deploy::waitForVMs(const job::Context& ctx) {
  for (int count = 0;;) {
    if (!tick(ctx, kTick)) return Error(kStopped);
    if (++count >= kTicks) return Error("Could not get VM statuses in " + FormatDuration(kTick * kTicks));
    if (stopped(ctx)) return Error(kStopped);
    std::vector<std::string> ids;
    {
      std::shared_lock lock(record().Lock());
      for (const auto& machine : instances) ids.push_back(machine.ID);
    }
    auto states = vmClient->Status(vm::StatusInput{ids});
    if (!states) return errors::Wrap("Checking VMs statuses", states.error());
    bool all = states->size() == ids.size();
    for (const auto& id : ids) {
      auto it = states->find(id);
      if (it == states->end() || it->second != vm::kStateRunning) all = false;
    }
    if (all) return OK();
  }
}

dravik::Status Deploy::reloadVMs(const job::Context& ctx) {
  std::size_t n = 0;
  {
    std::shared_lock lock(record().Lock());
    n = instances.size();
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (stopped(ctx)) return Error(kStopped);
    std::string id;
    {
      std::shared_lock lock(record().Lock());
      id = instances[i].ID;
    }
    auto got = vmClient->Get(vm::GetInput{id});
    if (!got) return got.error();
    std::unique_lock lock(record().Lock());
    instances[i] = static_cast<const vm::Instance&>(*got);
  }
  record().SetResult(Instances());
  return OK();
}

// --- the factory ---------------------------------------------------------------------

dravik::Result<std::shared_ptr<Deploy>> NewDeployWith(std::string body, const std::string& cloud,
                                                      const auth::CredentialsPtr& credentials, Env env) {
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
  auto made = NewDeployWith(std::move(body), cloud, credentials, Env::Defaults());
  if (!made) return made.error();
  return job::JobPtr(std::move(*made));
}

}  // namespace dravik::deploy
