#include "cloud/azure.h"

#include <gtest/gtest.h>

#include <thread>

#include "../clients/azure/azure_test_util.h"
#include "clients/azure/compute.h"
#include "clients/azure/network.h"
#include "clients/azure/resources.h"
#include "clients/azure/storage.h"
#include "clients/azure/web.h"

namespace dravik::cloud {
namespace {

namespace az = clients::azure;
using az::testing::LogCapture;
using az::testing::Resp;
using az::testing::TestSetup;

auth::CredentialsPtr Creds(const std::string& secret = "secret-1", const std::string& tenant = "tenant-1",
                           const std::string& group = "rg-1") {
  auto c = std::make_shared<auth::Credentials>();
  c->ApplicationID = "app-id-1";
  c->ClientSecret = secret;
  c->SubscriptionID = "sub-1";
  c->TenantID = tenant;
  c->ResourceGroup = group;
  return c;
}

const char* kGroupBody = R"({"id":"/subscriptions/sub-1/resourceGroups/rg-1","name":"rg-1","location":"westeurope","properties":{"provisioningState":"Succeeded"}})";

TEST(AzureAccount, GettersContactNothingAndShareOneTokenAndAuthoriser) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("GET", "/resourcegroups/rg-1", {Resp(200, kGroupBody)});
  s.cloud.On("GET", "/deploymentLocations", {Resp(200, R"({"locations":[]})")});
  Azure account(Creds(), s.options());
  auto rg = account.GetRGClient();
  auto web = account.GetWebClient();
  ASSERT_TRUE(rg.ok() && web.ok());
  EXPECT_TRUE(s.cloud.Requests().empty());
  EXPECT_EQ((*rg)->Caller(), (*web)->Caller());
  EXPECT_EQ((*rg)->Caller()->Authorizer(), (*web)->Caller()->Authorizer());
  EXPECT_EQ((*rg)->ApiVersion(), "2021-04-01");
  EXPECT_EQ((*web)->ApiVersion(), "2021-03-01");
  // A getter called again hands out the held client.
  EXPECT_EQ(*account.GetRGClient(), *rg);

  ASSERT_TRUE((*rg)->Get("rg-1").ok());
  ASSERT_TRUE((*web)->GetSubscriptionDeploymentLocations().ok());
  EXPECT_EQ(s.cloud.Count("POST", "/oauth2/token"), 1);
}

TEST(AzureAccount, ConcurrentGettersMakeEachItemOnce) {
  TestSetup s;
  Azure account(Creds(), s.options());
  constexpr int kThreads = 16;
  std::vector<std::vector<const void*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<const void*> got;
      auto keep = [&](auto r) {
        ASSERT_TRUE(r.ok());
        got.push_back((*r).get());
        got.push_back((*r)->Caller().get());
      };
      // Half the threads go one way round, half the other.
      auto all = [&] {
        keep(account.GetWebClient());
        keep(account.GetRGClient());
        keep(account.GetVMClient());
        keep(account.GetVMSizesClient());
        keep(account.GetVMImagesClient());
        keep(account.GetNetworkClient());
        keep(account.GetPublicIPClient());
        keep(account.GetVNClient());
        keep(account.GetSubnetClient());
        keep(account.GetDisksClient());
        keep(account.GetSGClient());
        keep(account.GetStorageAccountsClient());
      };
      if (t % 2 == 0) {
        all();
      } else {
        keep(account.GetStorageAccountsClient());
        all();
        got.erase(got.begin(), got.begin() + 2);
      }
      seen[t] = got;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  // One shared caller under all twelve clients.
  for (std::size_t i = 1; i < seen[0].size(); i += 2) EXPECT_EQ(seen[0][i], seen[0][1]);
  EXPECT_TRUE(s.cloud.Requests().empty());
}

TEST(AzureAccount, GetterErrorsHoldNothing) {
  struct Case {
    auth::CredentialsPtr creds;
    const char* want;
  } cases[] = {
      {Creds("secret-1", ""), "parameter 'tenantID' cannot be empty"},
      {Creds(""), "parameter 'secret' cannot be empty"},
  };
  for (const auto& c : cases) {
    TestSetup s;
    Azure account(c.creds, s.options());
    for (int i = 0; i < 2; ++i) {
      auto r = account.GetVMClient();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(), c.want);
    }
    // Nothing was held: the next getter after fixing the credentials succeeds.
    account.SetCredentials(Creds());
    EXPECT_TRUE(account.GetVMClient().ok());
  }
}

TEST(AzureAccount, WrongSecretFailsTheFirstCallNotTheGetter) {
  TestSetup s;
  s.cloud.On("POST", "/oauth2/token",
             {Resp(401, R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided. Ensure the secret being sent in the request is the client secret value, not the client secret ID, for a secret added to app 'app-id-1'.\r\nTrace ID: x"})")});
  Azure account(Creds("wrong-secret"), s.options());
  ASSERT_TRUE(account.GetWebClient().ok());
  auto regions = account.ListRegions({});
  ASSERT_FALSE(regions.ok());
  const std::string& m = regions.error().Message();
  EXPECT_EQ(m, "web.BaseClient#GetSubscriptionDeploymentLocations: Failure preparing request: StatusCode=401 -- "
               "Original Error: azure.BearerAuthorizer#WithAuthorization: Failed to refresh the Token: StatusCode=401 "
               "-- Original Error: adal: Refresh request failed. Status Code = '401'. invalid_client: AADSTS7000215: "
               "Invalid client secret provided. Ensure the secret being sent in the request is the client secret "
               "value, not the client secret ID, for a secret added to app '***'.");
  EXPECT_EQ(m.find("wrong-secret"), std::string::npos);
}

TEST(AzureAccount, LocationIsCachedInTheSharedCredentials) {
  auto creds = Creds();
  TestSetup first;
  first.OnToken();
  first.cloud.On("GET", "/resourcegroups/rg-1", {Resp(200, kGroupBody)});
  Azure a(creds, first.options());
  EXPECT_EQ(a.GetLocation(), "westeurope");
  EXPECT_EQ(a.GetLocation(), "westeurope");
  EXPECT_EQ(first.cloud.Count("GET", "/resourcegroups/rg-1"), 1);
  EXPECT_EQ(first.cloud.Requests()[1].url,
            "https://management.azure.com/subscriptions/sub-1/resourcegroups/rg-1?api-version=2021-04-01");

  TestSetup second;  // answers nothing: the second account must not ask
  Azure b(creds, second.options());
  EXPECT_EQ(b.GetLocation(), "westeurope");
  EXPECT_TRUE(second.cloud.Requests().empty());

  // Another record does not share it.
  Azure c(Creds(), second.options());
  LogCapture logs;
  EXPECT_EQ(c.GetLocation(), "");
}

TEST(AzureAccount, LocationFailuresAreLoggedAndGiveEmpty) {
  {
    TestSetup s;
    s.OnToken();
    s.cloud.On("GET", "/resourcegroups/rg-missing",
               {Resp(404, R"({"error":{"code":"ResourceGroupNotFound","message":"Resource group 'rg-missing' could not be found."}})")});
    auto creds = Creds("secret-1", "tenant-1", "rg-missing");
    Azure account(creds, s.options());
    LogCapture logs;
    EXPECT_EQ(account.GetLocation(), "");
    EXPECT_EQ(account.GetLocation(), "");  // asked again: nothing was cached
    EXPECT_EQ(s.cloud.Count("GET", "/resourcegroups/rg-missing"), 2);
    EXPECT_EQ(creds->Location, "");
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].text,
              "can't get Azure Resource group *** details: resources.GroupsClient#Get: Failure responding to "
              "request: StatusCode=404 -- Original Error: autorest/azure: Service returned an error. Status=404 "
              "Code=\"ResourceGroupNotFound\" Message=\"Resource group '***' could not be found.\"");
  }
  {
    TestSetup s;
    Azure account(Creds("secret-1", ""), s.options());
    LogCapture logs;
    EXPECT_EQ(account.GetLocation(), "");
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].text, "can't get Azure Resource group client: parameter 'tenantID' cannot be empty");
  }
}

TEST(AzureAccount, Lists) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"locations":[{"name":"East US"},{"name":"West Europe"},{"id":"x"},{"name":"Japan East"}]})",
       {"East US", "West Europe", "", "Japan East"}},
      {R"({"locations":null,"hostingEnvironments":[]})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    TestSetup s;
    s.OnToken();
    s.cloud.On("GET", "/subscriptions/sub-1/providers/Microsoft.Web/deploymentLocations?api-version=2021-03-01",
               {Resp(200, c.body)});
    Azure account(Creds(), s.options());
    auto r = account.ListRegions({});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, c.want) << c.body;
  }
  TestSetup s;
  Azure account(Creds(), s.options());
  auto zones = account.ListAvailabilityZones();
  ASSERT_TRUE(zones.ok() && zones->has_value());
  EXPECT_TRUE((*zones)->empty());
  auto images = account.ListImages({});
  ASSERT_TRUE(images.ok() && images->has_value());
  EXPECT_EQ(**images, (std::vector<std::string>{"ubuntu20.04", "ubuntu18.04", "ubuntu16.04", "debian10", "debian9",
                                                "centos8", "centos7"}));
  EXPECT_TRUE(s.cloud.Requests().empty());
}

}  // namespace
}  // namespace dravik::cloud
