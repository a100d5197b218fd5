// The deploy job's two clean-ups. After a success only the temporary key pair
// goes; after a failure or a time-out the machines and the firewalls the job
// created go, then the temporary key pair. A resource the cloud reports as
// already gone counts as removed.

#include <mutex>
#include <shared_mutex>

#include "deploy/deploy.h"
#include "keys/fingerprint.h"
#include "log/log.h"
#include "timefmt/duration.h"

namespace dravik::deploy {

namespace {

constexpr std::chrono::seconds kCleanTick(5);
constexpr int kCleanTicks = 60;

bool gone(const Error& err) { return err.Is(ErrorKind::NotFound); }

std::string manualRemoval(const std::string& what, const std::string& id) {
  return "Failed to remove " + what + " " + id + ", please login and remove it manually in the cloud control panel";
}

// The states of the awaited machines. Some clouds fail the whole question
// when one machine is already gone (DigitalOcean answers 404 for a deleted
// droplet): then each machine is asked alone, and one reported gone is left
// out of the answer, as if the cloud listed it no more.
dravik::Result<vm::StatusOutput> statesOf(vm::VM& vms, const std::vector<std::string>& ids) {
  auto states = vms.Status(vm::StatusInput{ids});
  if (states || !gone(states.error())) return states;
  vm::StatusOutput merged;
  if (ids.size() == 1) return merged;
  for (const auto& id : ids) {
    auto one = vms.Status(vm::StatusInput{{id}});
    if (!one) {
      if (gone(one.error())) continue;
      return one.error();
    }
    merged.insert(one->begin(), one->end());
  }
  return merged;
}

}  // namespace

dravik::Status Deploy::removeTemporaryKey(const DeployKey& key) {
  auto fingerprint = record().Cloud == "aws" ? keys::FingerprintAWS(key.PublicKey) : keys::Fingerprint(key.PublicKey);
  if (!fingerprint) return fingerprint.error();
  keys::Keys* client = nullptr;
  {
    std::shared_lock lock(record().Lock());
    client = keysClient.get();
  }
  if (!client) return Error("no key service");
  auto found = client->Get(keys::GetInput{*fingerprint});
  if (!found) return found.error();
  if (!*found || (*found)->empty()) return OK();
  auto st = client->Delete(keys::DeleteInput{(*found)->front().ID});
  if (!st && !gone(st.error())) return st.error();
  return OK();
}

dravik::Status Deploy::CleanOK(const job::Context&) {
  AddMessage("Starting clean", job::MessageType::Info);
  std::optional<DeployKey> key;
  {
    std::shared_lock lock(record().Lock());
    key = deployKey;
  }
  if (!key) return OK();
  AddMessage("Removing temporary key from the cloud", job::MessageType::Info);
  return removeTemporaryKey(*key);
}

dravik::Status Deploy::CleanError(const job::Context& ctx) {
  std::vector<vm::Instance> machines;
  std::vector<firewall::Instance> created;
  std::optional<DeployKey> key;
  std::string keyName;
  vm::VM* vms = nullptr;
  firewall::Firewall* fws = nullptr;
  std::map<std::string, RemotePtr> connections;
  {
    // From here on the run removes what it creates itself.
    std::unique_lock lock(record().Lock());
    cleanStarted = true;
    connections.swap(sshClients);
    machines = instances;
    created = firewalls;
    key = deployKey;
    keyName = deployKeyName;
    vms = vmClient.get();
    fws = firewallClient.get();
  }
  // A run that outlived its time-out may be waiting on a remote command:
  // closing its connections makes that command fail at once.
  for (auto& [id, connection] : connections)
    if (connection) connection->Close();

  auto info = [this](const std::string& text) { AddMessage(text, job::MessageType::Info); };
  auto error = [this](const std::string& text) { AddMessage(text, job::MessageType::Error); };

  info("Removing instances");
  std::vector<std::string> awaited;
  for (const auto& machine : machines) {
    awaited.push_back(machine.ID);
    if (!vms) continue;
    auto st = vms->Delete(vm::DeleteInput{machine.ID});
    if (!st) {
      if (gone(st.error())) {
        std::erase(awaited, machine.ID);
        continue;
      }
      log::Errorf("failed to remove vm {}: {}", machine.ID, st.error().Message());
      error(manualRemoval("vm", machine.ID));
    }
  }

  // Wait until the cloud reports the machines terminated or lists them no more.
  if (vms) {
    for (int count = 0;;) {
      auto scaled = std::chrono::duration<double, std::nano>(kCleanTick) * env.TimeScale;
      if (!ctx.Sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(scaled))) break;
      if (++count >= kCleanTicks) {
        error("Failed to check VMs statuses in " + FormatDuration(kCleanTick * kCleanTicks));
        break;
      }
      auto states = statesOf(*vms, awaited);
      if (!states) {
        error(errors::Wrap("Failed to get VMs statuses", states.error()).Message());
        break;
      }
      std::erase_if(awaited, [&](const std::string& id) {
        auto it = states->find(id);
        return it == states->end() || it->second == vm::kStateTerminated;
      });
      if (awaited.empty()) break;
    }
  }

  info("Removing firewalls");
  for (const auto& fw : created) {
    info("Removing firewall: " + fw.ID);
    if (!fws) continue;
    auto st = fws->Delete(firewall::DeleteInput{fw.ID});
    if (!st && !gone(st.error())) {
      log::Errorf("failed to remove fw {}: {}", fw.ID, st.error().Message());
      error(manualRemoval("firewall", fw.ID));
    }
  }

  // The temporary key would otherwise stay a dangling credential in the account.
  if (key) {
    info("Removing temporary key from the cloud");
    if (auto st = removeTemporaryKey(*key); !st) {
      log::Errorf("failed to remove temporary key {}: {}", keyName, st.error().Message());
      error(manualRemoval("temporary key", keyName));
    }
  }
  return OK();
}

}  // namespace dravik::deploy
