// The deploy job's SSH steps over fake connections: the login user, the
// connection attempts, the login check, root-partition growth and the exact
// command lines of user creation with their failure texts.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fakes.h"

namespace dravik::deploy {
namespace {

using testing::FakeRemote;
using testing::Machine;
using testing::MakeJob;
using testing::Texts;
using testing::World;
using testing::WorldPtr;
using A = DeployTestAccess;

const std::string kPem = "-----BEGIN RSA PRIVATE KEY-----\nMIIfake\n-----END RSA PRIVATE KEY-----\n";

// A job past machine creation: the machines, the key pair and its name set.
std::shared_ptr<Deploy> Ready(const WorldPtr& w, const std::string& cloud, const std::string& vms,
                              const std::vector<vm::Instance>& machines,
                              const std::string& users = R"([{"username":"alice","public_keys":["k"]}])") {
  auto d = MakeJob(w, cloud, R"({"vms":)" + vms + R"(,"users":)" + users + "}");
  if (!d) return d;
  A::instances(*d) = machines;
  A::deployKey(*d) = keys::KeyPair{kPem, "ssh-rsa AAAA\n"};
  A::deployKeyName(*d) = "c0ffee0000000000tmpk";
  return d;
}

// Gives every machine a connection as user.
void Connect(Deploy& d, const WorldPtr& w, const std::string& user) {
  for (const auto& m : A::instances(d))
    A::sshClients(d)[m.ID] = std::make_shared<FakeRemote>(w, m.Network.PublicIP->front(), user);
}

ssh::CommandResult Failed(int status, std::string output) {
  return {status, std::move(output), Error("Process exited with status " + std::to_string(status))};
}

TEST(DeployHosts, LoginUserByCloudAndImage) {
  struct Case {
    std::string cloud;
    std::string vms;
    std::string want;  // the user, or the error text
    bool ok;
  } cases[] = {
      {"gce", R"({"image":"ubuntu20.04"})", "c0ffee0000000000tmpk", true},
      {"az", R"({"image":"centos7"})", "c0ffee0000000000tmpk", true},
      {"aws", R"({"image":"ubuntu18.04","os_user":"ignored"})", "ubuntu", true},
      {"aws", R"({"image":"debian10"})", "admin", true},
      {"aws", R"({"image":"ami-0abc1234","os_user":"core"})", "core", true},
      {"do", R"({"image":"ubuntu16.04"})", "root", true},
      {"do", R"({"image":"ubuntu20.04"})", "no mapping for distribution ubuntu20.04", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud + " " + c.vms);
    auto w = std::make_shared<World>();
    auto d = Ready(w, c.cloud, c.vms, {Machine("101", "web-1", "198.51.100.1")});
    ASSERT_TRUE(d);
    auto st = A::initSSHClients(*d);
    if (!c.ok) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.want);
      EXPECT_TRUE(w->dials.empty());
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().Message();
    ASSERT_EQ(w->dials.size(), 1u);
    EXPECT_EQ(w->dials[0].user, c.want);
    EXPECT_EQ(w->dials[0].host, "198.51.100.1");
    EXPECT_EQ(w->dials[0].port, 2222);
  }
}

TEST(DeployHosts, MachinesWithoutAnAddressOfTheChosenKind) {
  auto noPublic = Machine("101", "web-1", "");
  noPublic.SubnetID = "subnet-9";
  auto emptyLists = Machine("101", "web-1", "");
  emptyLists.Network.PublicIP.reset();
  emptyLists.Network.PrivateIP = std::vector<std::string>{};
  struct Case {
    const char* name;
    std::string cloud;
    std::string vms;
    vm::Instance machine;
    std::string want;  // error text, or the address dialled
    bool ok;
  } cases[] = {
      {"do, empty public address", "do", R"({"image":"ubuntu16.04"})", noPublic,
       "can't access instance #101 web-1 via ssh: no public IP.", false},
      {"aws, no public address", "aws", R"({"image":"ubuntu18.04"})", noPublic,
       "can't access instance #101 web-1 via ssh: no public IP. Please make sure that subnet option \"Auto-assign "
       "Public IP\" is on for the subnet #subnet-9 in AWS console and try again.",
       false},
      {"private network, no private address", "do", R"({"image":"ubuntu16.04","use_private_network":true})",
       emptyLists, "can't access instance #101 web-1 via ssh: no private IP", false},
      {"private network", "do", R"({"image":"ubuntu16.04","use_private_network":true})", noPublic, "10.0.0.1",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<World>();
    auto d = Ready(w, c.cloud, c.vms, {c.machine});
    ASSERT_TRUE(d);
    auto st = A::initSSHClients(*d);
    if (!c.ok) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.want);
      EXPECT_TRUE(w->dials.empty());
    } else {
      ASSERT_TRUE(st.ok());
      ASSERT_EQ(w->dials.size(), 1u);
      EXPECT_EQ(w->dials[0].host, c.want);
    }
  }
}

TEST(DeployHosts, LaterAttemptsDialOnlyTheMachinesStillMissing) {
  auto w = std::make_shared<World>();
  bool refuse = true;
  w->dialError = [&](const std::string& host) -> std::optional<Error> {
    if (host == "198.51.100.2" && refuse) return Error("dial tcp 198.51.100.2:22: connect: connection refused");
    return std::nullopt;
  };
  auto d = Ready(w, "do", R"({"image":"ubuntu16.04"})",
                 {Machine("101", "a", "198.51.100.1"), Machine("102", "b", "198.51.100.2"),
                  Machine("103", "c", "198.51.100.3")});
  ASSERT_TRUE(d);
  auto st = A::initSSHClients(*d);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "dial tcp 198.51.100.2:22: connect: connection refused");
  EXPECT_EQ(A::sshClients(*d).size(), 1u);
  refuse = false;
  ASSERT_TRUE(A::initSSHClients(*d).ok());
  std::vector<std::string> hosts;
  for (const auto& dial : w->dials) hosts.push_back(dial.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"198.51.100.1", "198.51.100.2", "198.51.100.2", "198.51.100.3"}));
  EXPECT_EQ(A::sshClients(*d).size(), 3u);
}

TEST(DeployHosts, SshWaitGivesUpAfterTenMinutesWithAWarningPerAttempt) {
  auto w = std::make_shared<World>();
  w->dialError = [](const std::string&) -> std::optional<Error> { return Error("i/o timeout"); };
  auto d = Ready(w, "do", R"({"image":"ubuntu16.04"})", {Machine("101", "a", "198.51.100.1")});
  ASSERT_TRUE(d);
  auto st = A::waitForSSH(*d, Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "Could not establish ssh connection in 10m0s");
  EXPECT_EQ(w->dials.size(), 59u);
  auto typed = testing::Typed(*d);
  ASSERT_EQ(typed.size(), 60u);
  EXPECT_EQ(typed[0], std::make_pair(std::string("Verifying ssh connection"), job::MessageType::Info));
  EXPECT_EQ(typed[1], std::make_pair(std::string("trying to connect via ssh: i/o timeout"), job::MessageType::Warning));
  EXPECT_EQ(typed[59], typed[1]);
}

TEST(DeployHosts, LoginCheckFailureText) {
  auto w = std::make_shared<World>();
  w->answer = [](const std::string& host, const std::string& line) -> ssh::CommandResult {
    EXPECT_EQ(line, "whoami");
    if (host == "198.51.100.2") return Failed(127, "bash: whoami: command not found\n");
    return {0, "root\n", std::nullopt};
  };
  auto d = Ready(w, "do", R"({"image":"ubuntu16.04"})",
                 {Machine("101", "a", "198.51.100.1"), Machine("102", "b", "198.51.100.2"),
                  Machine("103", "c", "198.51.100.3")});
  ASSERT_TRUE(d);
  Connect(*d, w, "root");
  auto st = A::checkLogins(*d, Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "`whoami` on host 198.51.100.2 returned exit code 127 and error: Process exited with status 127: bash: "
            "whoami: command not found\n");
  EXPECT_EQ(w->commands.size(), 2u);  // the third machine is not asked
}

const std::string kNastyKey = R"(ssh-ed25519 AAAAC3Nza it's; $(touch /tmp/pwned) `id` \ "q" \n end)";

TEST(DeployHosts, UserCommandLinesQuoteEveryValue) {
  auto w = std::make_shared<World>();
  auto d = Ready(w, "aws", R"({"image":"ubuntu18.04"})", {Machine("i-1", "web-1", "198.51.100.1")},
                 R"([{"username":"alice","public_keys":[)" + json::Quote(kNastyKey) +
                     R"(,"ssh-rsa BBB b@c"],"sudo":true},{"username":"bob","public_keys":["ssh-rsa CCC"]}])");
  ASSERT_TRUE(d);
  Connect(*d, w, "ubuntu");
  ASSERT_TRUE(A::createUsers(*d, Context()).ok());
  EXPECT_EQ(Texts(*d), (std::vector<std::string>{"Creating users", "Creating sudo user: alice", "Creating  user: bob"}));
  const std::string quotedKey = R"('ssh-ed25519 AAAAC3Nza it'\''s; $(touch /tmp/pwned) `id` \ "q" \n end')";
  EXPECT_EQ(w->Lines(),
            (std::vector<std::string>{
                "sudo useradd --create-home --home-dir '/home/alice' --shell /bin/bash --comment 'k3v generated user' "
                "'alice'",
                "sudo mkdir -p '/home/alice/.ssh'",
                "sudo chmod 0700 '/home/alice/.ssh'",
                "sudo touch '/home/alice/.ssh/authorized_keys'",
                "sudo chmod 0600 '/home/alice/.ssh/authorized_keys'",
                "sudo chown -R 'alice:alice' '/home/alice'",
                "sudo printf '%s\\n' " + quotedKey + " | sudo tee -a '/home/alice/.ssh/authorized_keys' && " +
                    "sudo printf '%s\\n' 'ssh-rsa BBB b@c' | sudo tee -a '/home/alice/.ssh/authorized_keys'",
                "sudo printf '%s\\n' '%alice ALL=(ALL:ALL) NOPASSWD:ALL' | sudo tee -a '/etc/sudoers.d/alice_sudoers'",
                "sudo chmod 0400 '/etc/sudoers.d/alice_sudoers'",
                "sudo useradd --create-home --home-dir '/home/bob' --shell /bin/bash --comment 'k3v generated user' "
                "'bob'",
                "sudo mkdir -p '/home/bob/.ssh'",
                "sudo chmod 0700 '/home/bob/.ssh'",
                "sudo touch '/home/bob/.ssh/authorized_keys'",
                "sudo chmod 0600 '/home/bob/.ssh/authorized_keys'",
                "sudo chown -R 'bob:bob' '/home/bob'",
                "sudo printf '%s\\n' 'ssh-rsa CCC' | sudo tee -a '/home/bob/.ssh/authorized_keys'",
            }));

  // A "root" login: the same commands without the prefix, machine after machine.
  auto w2 = std::make_shared<World>();
  auto d2 = Ready(w2, "do", R"({"image":"ubuntu16.04"})",
                  {Machine("1", "a", "198.51.100.1"), Machine("2", "b", "198.51.100.2")},
                  R"([{"username":"ops","public_keys":["ssh-rsa DDD"],"sudo":true}])");
  ASSERT_TRUE(d2);
  Connect(*d2, w2, "root");
  ASSERT_TRUE(A::createUsers(*d2, Context()).ok());
  auto lines = w2->Lines();
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0],
            "useradd --create-home --home-dir '/home/ops' --shell /bin/bash --comment 'k3v generated user' 'ops'");
  EXPECT_EQ(lines[6], "printf '%s\\n' 'ssh-rsa DDD' | tee -a '/home/ops/.ssh/authorized_keys'");
  EXPECT_EQ(lines[7], "printf '%s\\n' '%ops ALL=(ALL:ALL) NOPASSWD:ALL' | tee -a '/etc/sudoers.d/ops_sudoers'");
  EXPECT_EQ(w2->commands[9].host, "198.51.100.2");
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("sudo")) << l;
}

// The key pipeline run by real shells, with sudo and tee as stubs that write
// into a scratch file: the key arrives byte for byte and nothing else runs.
TEST(DeployHosts, KeyPipelineDeliversTheKeyByteForByteInRealShells) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("dravik-deploy-sh-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  {
    std::ofstream(dir / "bin" / "sudo") << "#!/bin/sh\nexec \"$@\"\n";
    std::ofstream(dir / "bin" / "tee") << "#!/bin/sh\n[ \"$1\" = -a ] || exit 3\nprintf '%s\\n' \"$2\" >> \"$OUT.paths\"\ncat >> \"$OUT\"\n";
  }
  fs::permissions(dir / "bin" / "sudo", fs::perms::owner_all);
  fs::permissions(dir / "bin" / "tee", fs::perms::owner_all);

  auto w = std::make_shared<World>();
  std::string backslashKey = "ssh-rsa AAAA c:\\temp\\new \\\\ end";
  auto d = Ready(w, "aws", R"({"image":"ubuntu18.04"})", {Machine("i-1", "web-1", "198.51.100.1")},
                 R"([{"username":"alice","public_keys":[)" + json::Quote(kNastyKey) + "," + json::Quote(backslashKey) +
                     R"(]}])");
  ASSERT_TRUE(d);
  Connect(*d, w, "ubuntu");
  ASSERT_TRUE(A::createUsers(*d, Context()).ok());
  std::string pipeline = w->Lines()[6];

  for (const char* shell : {"/bin/bash", "/bin/sh"}) {
    SCOPED_TRACE(shell);
    auto out = dir / "keys";
    fs::remove(out);
    fs::remove(dir / "keys.paths");
    fs::remove("/tmp/pwned");
    std::ofstream(dir / "cmd") << pipeline;
    std::string run = "cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() + ":/usr/bin:/bin' OUT='" +
                      out.string() + "' " + shell + " -c \"$(cat cmd)\" >/dev/null";
    int rc = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << run;
    std::ifstream in(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, kNastyKey + "\n" + backslashKey + "\n");
    std::ifstream paths(dir / "keys.paths");
    std::string p((std::istreambuf_iterator<char>(paths)), std::istreambuf_iterator<char>());
    EXPECT_EQ(p, "/home/alice/.ssh/authorized_keys\n/home/alice/.ssh/authorized_keys\n");
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
  }
  fs::remove_all(dir);
}

TEST(DeployHosts, EachUserStepFailsWithItsOwnText) {
  const std::string at = "198.51.100.1";
  struct Case {
    std::string prefix;  // the failing command starts with it
    std::string want;    // with <cmd> for the failing command line
    std::size_t wantCommands;
  } cases[] = {
      {"sudo useradd", "failed to create user alice on " + at + ": Process exited with status 9: <cmd>: out", 1},
      {"sudo mkdir", "failed to create .ssh folder on " + at + ": <cmd>: Process exited with status 9", 2},
      {"sudo chmod 0700", "failed to set permissions for .ssh on " + at + ": <cmd>: Process exited with status 9", 3},
      {"sudo touch", "failed to create authorized_keys file on " + at + ": <cmd>: Process exited with status 9", 4},
      {"sudo chmod 0600",
       "failed to set permissions for authorized_keys file on " + at + ": <cmd>: Process exited with status 9", 5},
      {"sudo chown",
       "failed to change ownder for /home/alice on " + at + ": Process exited with status 9: <cmd>", 6},
      {"sudo printf '%s\\n' 'ssh",
       "failed to add ssh public keys to alice on " + at + ": <cmd>: Process exited with status 9", 7},
      {"sudo printf '%s\\n' '%alice",
       "failed to create sudoers record for alice on " + at + ": <cmd>: Process exited with status 9", 8},
      {"sudo chmod 0400",
       "failed to change sudoers permissions for alice on " + at + ": <cmd>: Process exited with status 9", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto w = std::make_shared<World>();
    std::string failing;
    w->answer = [&](const std::string&, const std::string& line) -> ssh::CommandResult {
      if (!line.starts_with(c.prefix)) return {};
      failing = line;
      return Failed(9, "out");
    };
    auto d = Ready(w, "aws", R"({"image":"ubuntu18.04"})",
                   {Machine("i-1", "web-1", at), Machine("i-2", "web-2", "198.51.100.2")},
                   R"([{"username":"alice","public_keys":["ssh-rsa A"],"sudo":true},)"
                   R"({"username":"bob","public_keys":["ssh-rsa B"]}])");
    ASSERT_TRUE(d);
    Connect(*d, w, "ubuntu");
    auto st = A::createUsers(*d, Context());
    ASSERT_FALSE(st.ok());
    ASSERT_FALSE(failing.empty());
    std::string want = c.want;
    want.replace(want.find("<cmd>"), 5, failing);
    EXPECT_EQ(st.error().Message(), want);
    EXPECT_EQ(w->commands.size(), c.wantCommands);  // nothing after the failure
  }
}

TEST(DeployHosts, RootPartitionGrowthOnAzure) {
  struct Case {
    const char* name;
    std::string cloud;
    std::string image;
    std::function<ssh::CommandResult(const std::string&, const std::string&)> answer;
    std::vector<std::string> wantLines;  // of the first machine
    std::string wantError;               // "" passes
    bool wantMessage;
  } cases[] = {
      {"centos7",
       "az",
       "centos7",
       {},
       {"sudo yum install -qy cloud-utils-growpart", "sudo growpart /dev/sda 2", "sudo xfs_growfs /dev/sda2"},
       "",
       true},
      {"centos8, already grown",
       "az",
       "centos8",
       [](const std::string&, const std::string& line) -> ssh::CommandResult {
         if (line == "sudo growpart /dev/sda 2")
           return Failed(1, "NOCHANGE: partition 2 is size 62912479. it cannot be grown\n");
         return {};
       },
       {"sudo yum install -qy cloud-utils-growpart", "sudo growpart /dev/sda 2"},
       "",
       true},
      {"debian10",
       "az",
       "debian10",
       {},
       {"sudo parted /dev/sda ---pretend-input-tty unit % resizepart 1 Yes 100", "sudo resize2fs /dev/sda1"},
       "",
       true},
      {"debian9, resize2fs fails",
       "az",
       "debian9",
       [](const std::string& host, const std::string& line) -> ssh::CommandResult {
         if (host == "198.51.100.1" && line == "sudo resize2fs /dev/sda1")
           return Failed(1, "resize2fs: \"bad\"\tsuper\n");
         return {};
       },
       {"sudo parted /dev/sda ---pretend-input-tty unit % resizepart 1 Yes 100", "sudo resize2fs /dev/sda1"},
       R"(Resizing disks: Running command "sudo resize2fs /dev/sda1" on VM "web-1" ("web-1"): Code: 1; )"
       R"(Output: "resize2fs: \"bad\"\tsuper\n": Process exited with status 1)",
       true},
      {"centos7, growpart fails otherwise",
       "az",
       "centos7",
       [](const std::string& host, const std::string& line) -> ssh::CommandResult {
         if (host == "198.51.100.1" && line == "sudo growpart /dev/sda 2") return Failed(2, "FAILED: disk busy");
         return {};
       },
       {"sudo yum install -qy cloud-utils-growpart", "sudo growpart /dev/sda 2"},
       R"(Resizing disks: Running command "sudo growpart /dev/sda 2" on VM "web-1" ("web-1"): Code: 2; )"
       R"(Output: "FAILED: disk busy": Process exited with status 2)",
       true},
      {"ubuntu on Azure", "az", "ubuntu20.04", {}, {}, "", false},
      {"centos7 elsewhere", "gce", "centos7", {}, {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<World>();
    w->answer = c.answer;
    // Only the first machine fails; the second runs its list in full.
    auto d = Ready(w, c.cloud, R"({"image":")" + c.image + R"("})",
                   {Machine("web-1", "web-1", "198.51.100.1"), Machine("web-2", "web-2", "198.51.100.2")});
    ASSERT_TRUE(d);
    Connect(*d, w, "c0ffee0000000000tmpk");
    auto st = A::resizeDisks(*d, Context());
    if (c.wantError.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.wantError);
    }
    std::vector<std::string> first;
    for (const auto& cmd : w->commands)
      if (cmd.host == "198.51.100.1") first.push_back(cmd.line);
    EXPECT_EQ(first, c.wantLines);
    EXPECT_EQ(Texts(*d), c.wantMessage ? std::vector<std::string>{"Resizing root partitions"}
                                       : std::vector<std::string>{});
  }

  // A machine without a connection.
  auto w = std::make_shared<World>();
  auto d = Ready(w, "az", R"({"image":"centos7"})",
                 {Machine("web-1", "web-1", "198.51.100.1"), Machine("web-2", "web-2", "198.51.100.2")});
  ASSERT_TRUE(d);
  A::sshClients(*d)["web-1"] = std::make_shared<FakeRemote>(w, "198.51.100.1", "x");
  auto st = A::resizeDisks(*d, Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "Resizing disks: No ssh client for VM #web-2");
}

}  // namespace
}  // namespace dravik::deploy
