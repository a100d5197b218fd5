#include "cloud/digitalocean.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "../support/env_guard.h"
#include "../support/fake_server.h"
#include "../support/short_of_threads.h"
#include "context/context.h"

namespace dravik::cloud {
namespace {

namespace api = clients::digitalocean;
using Strings = std::vector<std::string>;

constexpr const char* kToken = "do-test-token";

auth::CredentialsPtr Creds(const std::string& token) {
  auto c = std::make_shared<auth::Credentials>();
  c->DoAccessToken = token;
  return c;
}

// --- AppendUnique --------------------------------------------------------------

TEST(DigitalOceanAppendUnique, Table) {
  struct Case {
    const char* name;
    Strings list;
    Strings more;
    Strings want;
  };
  const Case cases[] = {
      {"present and repeated strings are added once", {"a"}, {"a", "b", "b"}, {"a", "b"}},
      {"nothing further", {"a", "b"}, {}, {"a", "b"}},
      {"empty list", {}, {"x", "y", "x"}, {"x", "y"}},
      {"duplicates already in the list stay, in order", {"b", "a", "b"}, {"a", "c"}, {"b", "a", "b", "c"}},
      {"comparison is exact", {"a"}, {"A", "a ", ""}, {"a", "A", "a ", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(DigitalOcean::AppendUnique(c.list, c.more), c.want) << c.name;
}

// --- FixFirewallRequestPorts ---------------------------------------------------------

TEST(DigitalOceanFixFirewallRequestPorts, Table) {
  struct Case {
    const char* protocol;
    const char* ports;
    const char* want;
  };
  const Case cases[] = {
      {"tcp", "0", "all"},    {"udp", "0", "all"}, {"icmp", "0", ""},  {"icmp", "", ""},  {"icmp", "8", ""},
      {"tcp", "22", "22"},    {"tcp", "", ""},     {"tcp", "all", "all"}, {"tcp", "0-100", "0-100"},
      {"ICMP", "0", "all"},  // protocols compare exactly
  };
  api::FirewallRequest req;
  for (const auto& c : cases) {
    req.InboundRules.push_back(api::InboundRule{.Protocol = c.protocol, .PortRange = c.ports});
    req.OutboundRules.push_back(api::OutboundRule{.Protocol = c.protocol, .PortRange = c.ports});
  }
  api::FirewallRequest& out = DigitalOcean::FixFirewallRequestPorts(req);
  EXPECT_EQ(&out, &req);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(req.InboundRules[i].PortRange, cases[i].want) << "in " << cases[i].protocol << " " << cases[i].ports;
    EXPECT_EQ(req.OutboundRules[i].PortRange, cases[i].want) << "out " << cases[i].protocol << " " << cases[i].ports;
    EXPECT_EQ(req.InboundRules[i].Protocol, cases[i].protocol);
  }
}

// --- against the fake ----------------------------------------------------------

class DigitalOceanAccountFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new dravik::testing::FakeServer("digitalocean", {"--token", kToken}); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->Ok()) << "the DigitalOcean fake did not start";
    base_.emplace(api::kBaseUrlEnv, fake_->Url());
    fake_->ClearCalls();
    fake_->Control("DELETE", "/_fail");
  }
  void TearDown() override { base_.reset(); }
  std::optional<dravik::testing::EnvGuard> base_;

  static dravik::testing::FakeServer* fake_;
};
dravik::testing::FakeServer* DigitalOceanAccountFake::fake_ = nullptr;

TEST_F(DigitalOceanAccountFake, ClientAndEmptyTagListContactNothing) {
  DigitalOcean account(Creds(kToken));
  EXPECT_EQ(account.GetClient().BaseUrl(), fake_->Url());
  EXPECT_TRUE(account.CreateTags({}));
  DigitalOcean bad(Creds("rejected"));
  (void)bad.GetClient();
  EXPECT_TRUE(bad.CreateTags({}));
  EXPECT_EQ(fake_->Calls().size(), 0u);
}

TEST_F(DigitalOceanAccountFake, OneFailingTagStillCreatesTheOthers) {
  ASSERT_EQ(fake_->Control("POST", "/_fail", R"({"method":"POST","path":"/v2/tags","name":"b","status":422})"), 201);
  DigitalOcean account(Creds(kToken));
  auto st = account.CreateTags({"a", "b", "c", "d"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(std::regex_match(st.error().Message(),
                               std::regex(R"(POST /v2/tags: 422 \(request "[0-9a-f-]{36}"\) The request could not be processed\.)")))
      << st.error().Message();

  std::multiset<std::string> sent;
  for (const auto& call : fake_->Calls()) {
    EXPECT_EQ(call["method"], "POST");
    EXPECT_EQ(call["path"], "/v2/tags");
    EXPECT_EQ(call["headers"]["Authorization"], std::string("Bearer ") + kToken);
    sent.insert(call["body"].get<std::string>());
  }
  EXPECT_EQ(sent, (std::multiset<std::string>{R"({"name":"a"})", R"({"name":"b"})", R"({"name":"c"})", R"({"name":"d"})"}));
}

// No thread can be started: the calling thread creates every tag itself.
TEST_F(DigitalOceanAccountFake, NoThreadToStartStillCreatesEveryTag) {
  ASSERT_EQ(fake_->Control("POST", "/_fail", R"({"method":"POST","path":"/v2/tags","name":"c","status":422})"), 201);
  DigitalOcean account(Creds(kToken));
  dravik::testing::ShortOfThreads none;
  auto st = account.CreateTags({"a", "b", "c", "d"});
  EXPECT_TRUE(none.Refused());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("POST /v2/tags: 422 ", 0), 0u) << st.error().Message();
  std::multiset<std::string> sent;
  for (const auto& call : fake_->Calls()) sent.insert(call["body"].get<std::string>());
  EXPECT_EQ(sent, (std::multiset<std::string>{R"({"name":"a"})", R"({"name":"b"})", R"({"name":"c"})", R"({"name":"d"})"}));
}

TEST_F(DigitalOceanAccountFake, EveryTagFailingGivesOneOfTheirErrors) {
  ASSERT_EQ(fake_->Control("POST", "/_fail", R"({"path":"/v2/tags","name":"x","status":500})"), 201);
  ASSERT_EQ(fake_->Control("POST", "/_fail", R"({"path":"/v2/tags","name":"y","status":429})"), 201);
  DigitalOcean account(Creds(kToken));
  auto st = account.CreateTags({"x", "y"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(std::regex_match(st.error().Message(), std::regex(R"(POST /v2/tags: (500|429) .*)"))) << st.error().Message();
  EXPECT_EQ(fake_->Calls().size(), 2u);
}

TEST_F(DigitalOceanAccountFake, AllTagsCreated) {
  DigitalOcean account(Creds(kToken));
  EXPECT_TRUE(account.CreateTags({"k3v", "cluster:1", "k3v"}));
  EXPECT_EQ(fake_->Calls().size(), 3u);  // one request per name, as given
}

// The tag tasks run on threads of their own under the context of the
// request that started them: once it has ended, none of them calls out.
TEST_F(DigitalOceanAccountFake, TagTasksFollowTheRequestsContext) {
  DigitalOcean account(Creds(kToken));
  auto [ctx, cancel] = Context().WithCancel();
  cancel(Error("the caller closed the connection"));
  {
    ContextScope scope(ctx);
    auto st = account.CreateTags({"a", "b", "c"});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("POST request failed: the caller closed the connection"), std::string::npos)
        << st.error().Message();
  }
  EXPECT_EQ(fake_->Calls().size(), 0u);
  // A detached scope inside the ended one lets them through.
  {
    ContextScope scope(ctx);
    Detach detached;
    EXPECT_TRUE(account.CreateTags({"a", "b"}));
  }
  EXPECT_EQ(fake_->Calls().size(), 2u);
}

TEST_F(DigitalOceanAccountFake, RegionsAvailableOnFirstPage) {
  DigitalOcean account(Creds(kToken));
  auto out = account.ListRegions({});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(**out, (Strings{"nyc1", "sfo1"}));
  EXPECT_EQ(fake_->Calls().size(), 1u);
}

TEST_F(DigitalOceanAccountFake, DistributionImageSlugs) {
  DigitalOcean account(Creds(kToken));
  auto out = account.ListImages({});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(**out, (Strings{"ubuntu-14-04-x64", "ubuntu-14-04-x32", ""}));
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["path"], "/v2/images");
  EXPECT_EQ(calls[0]["query"], "type=distribution&per_page=1000");
}

TEST_F(DigitalOceanAccountFake, ImagesRefusedToken) {
  DigitalOcean account(Creds("wrong"));
  auto out = account.ListImages({});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message().rfind("GET /v2/images: 401 ", 0), 0u) << out.error().Message();
}

}  // namespace
}  // namespace dravik::cloud
