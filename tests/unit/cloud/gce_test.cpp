#include "cloud/gce.h"

#include <gtest/gtest.h>

#include <mutex>

#include "../support/env_guard.h"
#include "../support/loopback_http.h"
#include "../support/test_keys.h"
#include "cloud/path.h"
#include "log/log.h"

namespace dravik::cloud {
namespace {

using dravik::testing::LoopbackHttp;
using dravik::testing::TestKey;

TEST(LastPathElement, FollowsThePathBaseRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.googleapis.com/compute/v1/projects/p/zones/europe-west1-b", "europe-west1-b"},
      {"zones/us-central1-a/", "us-central1-a"},
      {"a//b///", "b"},
      {"name", "name"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"/x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LastPathElement(in), out) << in;
}

TEST(Gce, ShortenAZNameToRegion) {
  const std::pair<const char*, const char*> cases[] = {
      {"europe-west1-b", "europe-west1"},
      {"us-central1-a", "us-central1"},
      {"northamerica-northeast1-c-x", "northamerica-northeast1"},
      {"europe-west1", "europe-west1"},
      {"zone", "zone"},
      {"", ""},
      {"--", "-"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Gce::ShortenAZNameToRegion(in), out) << in;
}

TEST(Gce, GetSubnetRegionByURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.googleapis.com/compute/v1/projects/p/regions/us-central1/subnetworks/default", "us-central1"},
      {"regions/europe-west1/subnetworks/s", "europe-west1"},
      {"a/b/c", "a"},
      {"a/b", ""},
      {"no-slash", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Gce::GetSubnetRegionByURL(in), out) << in;
}

TEST(Gce, BuildUrlIsTheProjectsResourceUrl) {
  auto creds = std::make_shared<auth::Credentials>();
  creds->GceProjectId = "my-project";
  Gce gce(creds);
  EXPECT_EQ(gce.BuildUrl("/global/networks/default"),
            "https://www.googleapis.com/compute/v1/projects/my-project/global/networks/default");
  EXPECT_EQ(gce.BuildUrl("/regions/us-central1"),
            "https://www.googleapis.com/compute/v1/projects/my-project/regions/us-central1");
}

TEST(Gce, ConfigForTheAskedScopesAndZonesAndImages) {
  auto creds = std::make_shared<auth::Credentials>();
  creds->GceType = "service_account";
  creds->GceClientEmail = "sa@p";
  creds->GcePrivateKeyId = "k";
  Gce gce(creds);
  auto cfg = gce.GetConfig({"s"});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Email, "sa@p");
  EXPECT_EQ(cfg->TokenURL, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(cfg->Scopes, std::vector<std::string>{"s"});
  EXPECT_TRUE(gce.GetStorageClient());

  // The JSON text is made once: later changes to the record are not seen.
  creds->GceType = "authorized_user";
  EXPECT_TRUE(gce.GetConfig({}));
  // New credentials make a new text.
  gce.SetCredentials(creds);
  auto refused = gce.GetComputeClient();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            R"(google: read JWT from JSON credentials: 'type' field is "authorized_user" (expected "service_account"))");

  auto zones = gce.ListAvailabilityZones();
  ASSERT_TRUE(zones);
  EXPECT_EQ(json::Marshal(*zones), "[]\n");
  auto images = gce.ListImages({});
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().Message(), "implement me");
}

class CapturingLogger : public log::Logger {
 public:
  bool Enabled(log::Level level) const override { return level != log::Level::Disable; }
  void Write(log::Level level, std::string_view message) override {
    std::scoped_lock lock(mu);
    lines.emplace_back(std::to_string(static_cast<int>(level)) + " " + std::string(message));
  }
  void Flush() override {}
  std::mutex mu;
  std::vector<std::string> lines;
};

// A token endpoint and Compute Engine on loopback, counting their calls.
class GceZoneCache : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackHttp>([](const LoopbackHttp::Req& r) -> LoopbackHttp::Resp {
      if (r.path == "/token") return {200, R"({"access_token":"ya29.t","expires_in":3599,"token_type":"Bearer"})"};
      if (r.headers.count("authorization") == 0 || r.headers.at("authorization") != "Bearer ya29.t")
        return {401, R"({"error":{"code":401,"message":"Invalid Credentials","errors":[{"message":"Invalid Credentials","reason":"authError"}]}})"};
      const std::string prefix = "/compute/v1/projects/cache-project/zones/";
      if (r.path == prefix + "cache-west7-b")
        return {200, R"({"name":"cache-west7-b","region":"https://www.googleapis.com/compute/v1/projects/cache-project/regions/cache-west7"})"};
      if (r.path == prefix + "cache-noregion-a") return {200, R"({"name":"cache-noregion-a"})"};
      return {404, R"({"error":{"code":404,"message":"The resource 'projects/cache-project/zones/x' was not found","errors":[{"message":"The resource 'projects/cache-project/zones/x' was not found","reason":"notFound"}]}})"};
    });
    endpoint_.emplace(clients::gce::kComputeEndpointEnv, server_->Url() + "/compute/v1/");
    logger_ = std::make_shared<CapturingLogger>();
    log::Set(logger_);
  }
  void TearDown() override {
    log::Set(nullptr);
    endpoint_.reset();
  }

  auth::CredentialsPtr Creds(const std::string& type = "service_account") {
    static TestKey key = TestKey::Rsa();
    auto c = std::make_shared<auth::Credentials>();
    c->GceType = type;
    c->GceProjectId = "cache-project";
    c->GcePrivateKeyId = "k";
    c->GcePrivateKey = key.Pkcs8Pem();
    c->GceClientEmail = "sa@cache-project.iam.gserviceaccount.com";
    c->GceTokenUri = server_->Url() + "/token";
    return c;
  }

  std::unique_ptr<LoopbackHttp> server_;
  std::optional<dravik::testing::EnvGuard> endpoint_;
  std::shared_ptr<CapturingLogger> logger_;
};

TEST_F(GceZoneCache, ASecondLookUpInAnyAccountMakesNoCall) {
  EXPECT_EQ(Gce(Creds()).GetRegionByZone("cache-west7-b"), "cache-west7");
  EXPECT_EQ(server_->Count("/compute/v1/projects/cache-project/zones/cache-west7-b"), 1u);
  EXPECT_EQ(server_->Count("/token"), 1u);

  EXPECT_EQ(Gce(Creds()).GetRegionByZone("cache-west7-b"), "cache-west7");
  EXPECT_EQ(server_->Calls().size(), 2u);

  // A zone without a region URL caches ".".
  EXPECT_EQ(Gce(Creds()).GetRegionByZone("cache-noregion-a"), ".");
  EXPECT_EQ(Gce(Creds()).GetRegionByZone("cache-noregion-a"), ".");
  EXPECT_EQ(server_->Count("/compute/v1/projects/cache-project/zones/cache-noregion-a"), 1u);
  EXPECT_TRUE(logger_->lines.empty());
}

TEST_F(GceZoneCache, FailuresAreLoggedAndNotCached) {
  Gce gce(Creds());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(gce.GetRegionByZone("cache-missing-z"), "");
  EXPECT_EQ(server_->Count("/compute/v1/projects/cache-project/zones/cache-missing-z"), 2u);

  Gce refused(Creds("authorized_user"));
  EXPECT_EQ(refused.GetRegionByZone("cache-other-z"), "");

  const std::vector<std::string> want = {
      "2 can't get GCE region by zone cache-missing-z in GetRegionByZone: googleapi: Error 404: The resource "
      "'projects/cache-project/zones/x' was not found, notFound",
      "2 can't get GCE region by zone cache-missing-z in GetRegionByZone: googleapi: Error 404: The resource "
      "'projects/cache-project/zones/x' was not found, notFound",
      "2 can't get GCE client in GetRegionByZone: google: read JWT from JSON credentials: 'type' field is "
      "\"authorized_user\" (expected \"service_account\")",
  };
  EXPECT_EQ(logger_->lines, want);
}

TEST_F(GceZoneCache, OneClientReusesItsToken) {
  Gce gce(Creds());
  auto c = gce.GetComputeClient();
  ASSERT_TRUE(c);
  for (const char* zone : {"cache-west7-b", "cache-noregion-a", "cache-west7-b"})
    EXPECT_TRUE(c->ZonesGet("cache-project", zone)) << zone;
  EXPECT_EQ(server_->Count("/token"), 1u);
  // Every client is new: a second one asks for its own token.
  ASSERT_TRUE(gce.GetComputeClient()->ZonesGet("cache-project", "cache-west7-b"));
  EXPECT_EQ(server_->Count("/token"), 2u);
}

}  // namespace
}  // namespace dravik::cloud
