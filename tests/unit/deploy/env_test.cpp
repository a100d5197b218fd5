// The real outside world of the deploy job: the SSH port and time scale test
// settings read from the environment.

#include <gtest/gtest.h>

#include "../clients/aws/aws_test_util.h"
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
  EXPECT_TRUE(env.NewVM && env.NewKeys && env.NewFirewall && env.NewSubnet && env.NewMetadata &&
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
}

}  // namespace
}  // namespace dravik::deploy
