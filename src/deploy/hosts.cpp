// The deploy job's steps over SSH: the readiness wait, the login check, the
// growth of Azure root partitions and the creation of the caller's users.
//
// Every value from the request or the cloud (user name, home directory,
// public key, the sudoers line) is one shell word in single quotes, a quote
// inside written '\'' , so nothing in it can change the command. <sudo> below
// is "sudo " for every login user but "root", for whom it is empty. With the
// user name U (home directory H = /home/U) and its public keys K1, K2, ...,
// the command lines are exactly:
//
//   login check   whoami
//   user step 1   <sudo>useradd --create-home --home-dir 'H' --shell /bin/bash --comment 'k3v generated user' 'U'
//   user step 2   <sudo>mkdir -p 'H/.ssh'
//   user step 3   <sudo>chmod 0700 'H/.ssh'
//   user step 4   <sudo>touch 'H/.ssh/authorized_keys'
//   user step 5   <sudo>chmod 0600 'H/.ssh/authorized_keys'
//   user step 6   <sudo>chown -R 'U:U' 'H'
//   user step 7   <sudo>printf '%s\n' 'K1' | <sudo>tee -a 'H/.ssh/authorized_keys' && <sudo>printf '%s\n' 'K2' | <sudo>tee -a 'H/.ssh/authorized_keys'
//   (sudo users)
//   user step 8   <sudo>printf '%s\n' '%U ALL=(ALL:ALL) NOPASSWD:ALL' | <sudo>tee -a '/etc/sudoers.d/U_sudoers'
//   user step 9   <sudo>chmod 0400 '/etc/sudoers.d/U_sudoers'
//
// The keys are written with printf '%s\n' rather than echo: echo of some
// shells (dash's builtin) reads backslashes in its argument as escapes, and a
// key's comment must arrive byte for byte.
//
// Root-partition growth (Azure, images centos7/centos8 and debian9/debian10):
//   centos   <sudo>yum install -qy cloud-utils-growpart ; <sudo>growpart /dev/sda 2 ; <sudo>xfs_growfs /dev/sda2
//   debian   <sudo>parted /dev/sda ---pretend-input-tty unit % resizepart 1 Yes 100 ; <sudo>resize2fs /dev/sda1
// (one command line each, run one after the other).

#include <mutex>
#include <shared_mutex>

#include "clients/gce/auth.h"
#include "deploy/internal.h"
#include "images/supported.h"
#include "timefmt/duration.h"
#include "tasks/tasks.h"
#include "vm/os_users.h"

namespace dravik::deploy {

namespace {

constexpr std::chrono::seconds kDialTimeout(60);

// One word for the remote shell: single quotes, a quote inside as '\''.
std::string q(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string errorText(const ssh::CommandResult& r) { return r.error ? r.error->Message() : std::string(); }

}  // namespace

std::string Deploy::address(const vm::Instance& instance) const {
  const auto& list = request().UsePrivateNetwork ? instance.Network.PrivateIP : instance.Network.PublicIP;
  if (!list) return "";
  for (const auto& a : *list)
    if (!a.empty()) return a;
  return "";
}

dravik::Result<std::string> Deploy::loginUser() const {
  const LoginUser login = row().login;
  if (login == LoginUser::KeyName) return deployKeyName;
  if (login == LoginUser::ImageOrOSUser && !images::IsSupportedDistro(request().Image)) return request().OSUser;
  return vm::GetOsUser(record().Cloud, request().Image);
}

dravik::Status Deploy::waitForSSH(const Context& ctx) {
  AddMessage("Verifying ssh connection", job::MessageType::Info);
  for (int count = 0;;) {
    if (!tick(ctx, kTick)) return Error(kStopped);
    if (++count >= kTicks) return Error("Could not establish ssh connection in " + FormatDuration(kTick * kTicks));
    if (stopped(ctx)) return Error(kStopped);
    auto st = initSSHClients();
    if (st) return OK();
    AddMessage(errors::Wrap("trying to connect via ssh", st.error()).Message(), job::MessageType::Warning);
  }
}

dravik::Status Deploy::initSSHClients() {
  auto user = loginUser();
  if (!user) return user.error();
  std::vector<vm::Instance> machines;
  std::string privateKey;
  {
    std::shared_lock lock(record().Lock());
    for (const auto& machine : instances)
      if (!sshClients.count(machine.ID)) machines.push_back(machine);
    if (deployKey) privateKey = deployKey->PrivateKey;
  }
  for (const auto& machine : machines) {
    std::string addr = address(machine);
    if (addr.empty()) {
      std::string head = "can't access instance #" + machine.ID + " " + machine.Name + " via ssh: ";
      if (request().UsePrivateNetwork) return Error(head + "no private IP");
      std::string text = head + "no public IP.";
      if (row().publicAddressHint)
        text += " Please make sure that subnet option \"Auto-assign Public IP\" is on for the subnet #" +
                machine.SubnetID + " in AWS console and try again.";
      return Error(text);
    }
    if (!env.Dial) return Error("no ssh dialer");
    auto client = env.Dial(addr, env.SSHPort, *user, privateKey, kDialTimeout, knownHosts);
    if (!client) return client.error();
    std::unique_lock lock(record().Lock());
    sshClients[machine.ID] = std::move(*client);
  }
  return OK();
}

dravik::Status Deploy::checkLogins(const Context& ctx) {
  for (const auto& machine : Instances()) {
    if (stopped(ctx)) return Error(kStopped);
    RemotePtr client = connection(machine.ID);
    if (!client) return Error("No ssh client for VM #" + machine.ID);
    auto r = client->Command("whoami");
    if (!r.ok()) {
      std::string addr = address(machine);
      if (addr.empty()) addr = "can't get IP address";
      return Error("`whoami` on host " + addr + " returned exit code " + std::to_string(r.exit_status) +
                   " and error: " + errorText(r) + ": " + r.output);
    }
  }
  return OK();
}

dravik::Status Deploy::resizeDisks(const Context&) {
  if (!row().growsRootPartitions) return OK();
  const std::string& image = request().Image;
  std::vector<std::string> commands;
  if (image == "centos7" || image == "centos8") {
    commands = {"yum install -qy cloud-utils-growpart", "growpart /dev/sda 2", "xfs_growfs /dev/sda2"};
  } else if (image == "debian9" || image == "debian10") {
    commands = {"parted /dev/sda ---pretend-input-tty unit % resizepart 1 Yes 100", "resize2fs /dev/sda1"};
  } else {
    return OK();
  }
  AddMessage("Resizing root partitions", job::MessageType::Info);

  const auto machines = Instances();
  auto growOne = [&](std::size_t index) -> Status {
    const auto& machine = machines[index];
    RemotePtr client = connection(machine.ID);
    if (!client) return Error("No ssh client for VM #" + machine.ID);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      std::string line = client->SudoCommand(commands[i]);
      auto r = client->Command(line);
      if (r.ok()) continue;
      // growpart says NOCHANGE when the partition already fills the disk.
      if (i == 1 && r.output.starts_with("NOCHANGE: ")) return OK();
      using dravik::clients::gce::GoQuote;
      std::string context = "Running command " + GoQuote(line) + " on VM " + GoQuote(machine.Name) + " (" +
                            GoQuote(machine.ID) + "): Code: " + std::to_string(r.exit_status) +
                            "; Output: " + GoQuote(r.output);
      return errors::Wrap(context, r.error ? *r.error : Error(""));
    }
    return OK();
  };
  if (auto st = tasks::RunAll(machines.size(), growOne); !st) return errors::Wrap("Resizing disks", st.error());
  return OK();
}

dravik::Status Deploy::createUsers(const Context& ctx) {
  AddMessage("Creating users", job::MessageType::Info);
  const auto& users = *data->Users;
  for (const auto& machine : Instances()) {
    RemotePtr client = connection(machine.ID);
    if (!client) return Error("No ssh client for VM #" + machine.ID);
    std::string addr = address(machine);
    if (addr.empty()) addr = "can't get IP address";

    for (const auto& user : users) {
      if (stopped(ctx)) return Error(kStopped);
      const std::string& name = user.Username;
      AddMessage("Creating " + std::string(user.Sudo ? "sudo" : "") + " user: " + name, job::MessageType::Info);
      const std::string home = "/home/" + name;
      const std::string sshDir = home + "/.ssh";
      const std::string authKeys = home + "/.ssh/authorized_keys";
      const std::string sudoers = "/etc/sudoers.d/" + name + "_sudoers";

      // 1: the user with its home directory.
      std::string cmd = client->SudoCommand("useradd", {"--create-home", "--home-dir", q(home), "--shell", "/bin/bash",
                                                        "--comment", q("k3v generated user"), q(name)});
      auto r = client->Command(cmd);
      if (!r.ok())
        return Error("failed to create user " + name + " on " + addr + ": " + errorText(r) + ": " + cmd + ": " +
                     r.output);

      // 2-5: the .ssh folder and the authorized_keys file with their modes.
      struct Step {
        std::string cmd;
        std::string failure;
      };
      const Step steps[] = {
          {client->SudoCommand("mkdir", {"-p", q(sshDir)}), "failed to create .ssh folder on "},
          {client->SudoCommand("chmod", {"0700", q(sshDir)}), "failed to set permissions for .ssh on "},
          {client->SudoCommand("touch", {q(authKeys)}), "failed to create authorized_keys file on "},
          {client->SudoCommand("chmod", {"0600", q(authKeys)}), "failed to set permissions for authorized_keys file on "},
      };
      for (const auto& step : steps) {
        r = client->Command(step.cmd);
        if (!r.ok()) return Error(step.failure + addr + ": " + step.cmd + ": " + errorText(r));
      }

      // 6: the home directory belongs to the user.
      cmd = client->SudoCommand("chown", {"-R", q(name + ":" + name), q(home)});
      r = client->Command(cmd);
      if (!r.ok())
        return Error("failed to change ownder for " + home + " on " + addr + ": " + errorText(r) + ": " + cmd);

      // 7: the keys, one pipeline each.
      const std::string tee = client->SudoCommand("tee", {"-a", q(authKeys)});
      cmd.clear();
      for (const auto& key : *user.PublicKeys) {
        if (!cmd.empty()) cmd += " && ";
        cmd += client->SudoCommand("printf '%s\\n' " + q(key) + " | " + tee);
      }
      r = client->Command(cmd);
      if (!r.ok())
        return Error("failed to add ssh public keys to " + name + " on " + addr + ": " + cmd + ": " + errorText(r));

      if (!user.Sudo) continue;
      // 8-9: password-free administrator rights for the user's group.
      cmd = client->SudoCommand("printf '%s\\n' " + q("%" + name + " ALL=(ALL:ALL) NOPASSWD:ALL") + " | " +
                                client->SudoCommand("tee", {"-a", q(sudoers)}));
      r = client->Command(cmd);
      if (!r.ok())
        return Error("failed to create sudoers record for " + name + " on " + addr + ": " + cmd + ": " +
                     errorText(r));
      cmd = client->SudoCommand("chmod", {"0400", q(sudoers)});
      r = client->Command(cmd);
      if (!r.ok())
        return Error("failed to change sudoers permissions for " + name + " on " + addr + ": " + cmd + ": " +
                     errorText(r));
    }
  }
  return OK();
}

}  // namespace dravik::deploy
