// The deploy job's two clean-ups. After a success only the temporary key pair
// goes; after a failure or a time-out the machines and the firewalls the job
// created go, then the temporary key pair. A resource the cloud reports as
// already gone counts as removed. The removals run detached from the caller's
// context: a clean-up after a time-out must still remove what the job made.

#include <mutex>
#include <shared_mutex>

#include "deploy/internal.h"
#include "timefmt/duration.h"
#include "log/log.h"

namespace dravik::deploy {

namespace {

constexpr std::chrono::seconds kCleanTick(5);
constexpr int kCleanTicks = 60;

bool gone(const Error& err) { return err.Is(ErrorKind::NotFound); }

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

dravik::Status Deploy::removeTemporaryKey(const keys::KeyPair& key) {
  auto fingerprint = row().fingerprint(key.PublicKey);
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

dravik::Status Deploy::CleanOK(const Context&) {
  Detach detach;
  AddMessage("Starting clean", job::MessageType::Info);
  std::optional<keys::KeyPair> key;
  {
    std::shared_lock lock(record().Lock());
    key = deployKey;
  }
  if (!key) return OK();
  AddMessage("Removing temporary key from the cloud", job::MessageType::Info);
  return removeTemporaryKey(*key);
}

Deploy::Leftovers Deploy::takeLeftovers() {
  Leftovers left;
  std::map<std::string, RemotePtr> connections;
  {
    // From here on the run removes what it creates itself.
    std::unique_lock lock(record().Lock());
    cleanStarted = true;
    connections.swap(sshClients);
    left.machines = instances;
    left.firewalls = firewalls;
    left.key = deployKey;
    left.keyName = deployKeyName;
    left.vms = vmClient.get();
    left.fws = firewallClient.get();
  }
  // A run that outlived its time-out may be waiting on a remote command:
  // closing its connections makes that command fail at once.
  for (auto& [id, connection] : connections)
    if (connection) connection->Close();
  return left;
}

std::vector<std::string> Deploy::removeMachines(const Leftovers& left) {
  AddMessage("Removing instances", job::MessageType::Info);
  std::vector<std::string> awaited;
  for (const auto& machine : left.machines) {
    awaited.push_back(machine.ID);
    if (!left.vms) continue;
    auto st = left.vms->Delete(vm::DeleteInput{machine.ID});
    if (st) continue;
    if (gone(st.error()))
      std::erase(awaited, machine.ID);
    else
      reportLeftBehind("vm", machine.ID, st.error());
  }
  return awaited;
}

void Deploy::awaitRemoval(const Context& ctx, vm::VM& vms, std::vector<std::string> awaited) {
  auto error = [this](const std::string& text) { AddMessage(text, job::MessageType::Error); };
  for (int count = 0;;) {
    if (!tick(ctx, kCleanTick)) return;
    if (++count >= kCleanTicks) {
      error("Failed to check VMs statuses in " + FormatDuration(kCleanTick * kCleanTicks));
      return;
    }
    auto states = statesOf(vms, awaited);
    if (!states) {
      error(errors::Wrap("Failed to get VMs statuses", states.error()).Message());
      return;
    }
    std::erase_if(awaited, [&](const std::string& id) {
      auto it = states->find(id);
      return it == states->end() || it->second == vm::kStateTerminated;
    });
    if (awaited.empty()) return;
  }
}

void Deploy::removeFirewalls(const Leftovers& left) {
  AddMessage("Removing firewalls", job::MessageType::Info);
  for (const auto& fw : left.firewalls) {
    AddMessage("Removing firewall: " + fw.ID, job::MessageType::Info);
    if (!left.fws) continue;
    auto st = left.fws->Delete(firewall::DeleteInput{fw.ID});
    if (!st && !gone(st.error())) reportLeftBehind("firewall", fw.ID, st.error());
  }
}

dravik::Status Deploy::CleanError(const Context& ctx) {
  Detach detach;
  const Leftovers left = takeLeftovers();
  auto awaited = removeMachines(left);
  if (left.vms) awaitRemoval(ctx, *left.vms, std::move(awaited));
  removeFirewalls(left);
  // The temporary key would otherwise stay a dangling credential in the account.
  if (left.key) {
    AddMessage("Removing temporary key from the cloud", job::MessageType::Info);
    if (auto st = removeTemporaryKey(*left.key); !st) reportLeftBehind("temporary key", left.keyName, st.error());
  }
  return OK();
}

}  // namespace dravik::deploy
