// The real outside world of the deploy job: the SSH port and time scale test
// settings read from the environment.

#include <gtest/gtest.h>

#include "../clients/aws/aws_test_util.h"
#include "cloud/kind.h"
#include "fakes.h"
#include "deploy/deploy.h"

namespace dravik::deploy {
namespace {

using clients::aws::testing::EnvGuard;

TEST(DeployEnv, TestSettingsOfTheSshPortAndTheTimeScale) {
  struct Case {
    std::optional<std::string> port;
    std::int64_t want;
  } cases[] = {
      {std::nullopt, 22}, {"2222", 2222}, {"1", 1},       {"65535", 65535}, {"0", 22},
      {"65536", 22},      {"-22", 22},    {"22x", 22},    {"", 22},         {" 22", 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.value_or("(unset)"));
    EnvGuard port("DRAVIK_TEST_SSH_PORT", c.port);
    EXPECT_EQ(Env::Defaults().SSHPort, c.want);
  }
  {
    EnvGuard scale("DRAVIK_TEST_TIME_SCALE", "0.01");
    EXPECT_DOUBLE_EQ(Env::Defaults().TimeScale, 0.01);
  }
  EnvGuard scale("DRAVIK_TEST_TIME_SCALE", std::nullopt);
  auto env = Env::Defaults();
  EXPECT_DOUBLE_EQ(env.TimeScale, 1.0);
  EXPECT_TRUE(env.NewVM && env.NewKeys && env.NewFirewall && env.NewSubnet && env.NewAccount && env.NewMetadata &&
              env.NewExternalMetadata && env.Dial);
  // The factories are the packages' own: their refusals of an unknown cloud.
  auto vm = env.NewVM("xyz", std::make_shared<auth::Credentials>());
  ASSERT_FALSE(vm.ok());
  EXPECT_EQ(vm.error().Message(), "unknown cloud xyz on creating vm instance");
  auto md = env.NewMetadata("xyz");
  ASSERT_FALSE(md.ok());
  EXPECT_EQ(md.error().Message(), "unknown cloud xyz on creating metadata instance");
  auto sn = env.NewSubnet("do", std::make_shared<auth::Credentials>());
  ASSERT_FALSE(sn.ok());
  EXPECT_EQ(sn.error().Message(), "digitalocean does not support subnets");
  auto account = env.NewAccount("xyz", std::make_shared<auth::Credentials>());
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().Message(), "unknown cloud xyz on deploy account creation");
}

// Each cloud's account makes its own calls (here they reach a recorded cloud
// that answers nothing) and refuses the others' by name.
TEST(DeployAccount, EachCloudAnswersItsOwnCallsOnly) {
  const auto creds = testing::AccountCreds();
  struct Call {
    const char* name;
    const char* refusal;
    std::function<Status(Account&)> call;
  };
  const Call calls[] = {
      {"aws", "the subnet check",
       [](Account& a) -> Status {
         auto r = a.Subnets("subnet-1");
         if (!r) return r.error();
         return OK();
       }},
      {"aws", "security groups", [](Account& a) { return a.SetSecurityGroups("i-1", {"sg-1"}); }},
      {"gce", "the named-firewall listing",
       [](Account& a) -> Status {
         auto r = a.FirewallsNamed({"fw"});
         if (!r) return r.error();
         return OK();
       }},
      {"do", "droplet attachment", [](Account& a) { return a.AddDroplets("fw", {1}); }},
      {"do", "firewall tags", [](Account& a) { return a.TagFirewall("fw"); }},
      {"do", "droplet tags", [](Account& a) { return a.TagDroplets("fw", {"1"}); }},
  };
  for (auto kind : cloud::kKinds) {
    const std::string cloud(cloud::Name(kind));
    dravik::testing::RecordedCloud recorded;
    auto account = NewAccount(cloud, creds, recorded.Transport());
    ASSERT_TRUE(account.ok()) << cloud;
    for (const auto& c : calls) {
      SCOPED_TRACE(cloud + ": " + c.refusal);
      auto st = c.call(**account);
      ASSERT_FALSE(st.ok());
      const std::string refused = std::string(c.refusal) + " is not available on " + cloud;
      if (cloud == c.name)
        EXPECT_NE(st.error().Message(), refused);
      else
        EXPECT_EQ(st.error().Message(), refused);
    }
  }
}

}  // namespace
}  // namespace dravik::deploy
