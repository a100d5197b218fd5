// The metadata providers against the fake metadata and echo services
// (tests/fakes/metadata.py) on loopback: requests, headers, the AWS token
// flow, status errors, the 1-second bound and the external lookup.

#include <gtest/gtest.h>

#include <chrono>

#include "../support/env_guard.h"
#include "../support/fake_server.h"
#include "../support/loopback_http.h"
#include "../support/short_of_threads.h"
#include "clients/http/client.h"
#include "metadata/fetch.h"
#include "metadata/providers.h"

namespace dravik::metadata {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MetadataProviders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new testing::FakeServer("metadata"); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->Ok());
    ASSERT_EQ(fake_->Control("POST", "/_reset"), 204);
    fake_->ClearCalls();
  }
  void Configure(const std::string& body) { ASSERT_EQ(fake_->Control("POST", "/_config", body), 204); }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(fake_->Port()); }
  static std::string Json(const GetOutput& out) { return json::Write(json::Encode(out)); }

  static testing::FakeServer* fake_;
};

testing::FakeServer* MetadataProviders::fake_ = nullptr;

const char* const kAwsRecord =
    R"({"is_cloud":true,"cloud":"aws","vm_id":"i-1234567890abcdef0","image_id":"ami-0abcdef1234567890",)"
    R"("network":{"private_ip":["172.31.16.25"],"public_ip":["203.0.113.25"]},)"
    R"("cidrs":["172.31.0.0/16","10.10.0.0/16"],"vpc_id":"vpc-d295a6a7","subnet_id":"subnet-be9b61d7"})"
    "\n";

TEST_F(MetadataProviders, AwsAsksForASessionTokenFirst) {
  Configure(R"({"aws": {"mode": "v2"}})");
  AwsMetadata aws(Base());
  auto out = aws.Get();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(Json(*out), kAwsRecord);

  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0]["method"], "PUT");
  EXPECT_EQ(calls[0]["path"], "/latest/api/token");
  EXPECT_EQ(calls[0]["headers"]["X-Aws-Ec2-Metadata-Token-Ttl-Seconds"], "21600");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]["method"], "GET");
    EXPECT_TRUE(calls[i]["headers"].contains("X-Aws-Ec2-Metadata-Token")) << calls[i].dump();
  }
  EXPECT_EQ(calls[8]["path"], "/latest/meta-data/network/interfaces/macs/0e:49:61:0f:c3:11/vpc-ipv4-cidr-blocks");
}

TEST_F(MetadataProviders, AwsFallsBackWithoutTokenOnlyWhenRefusedAsUnsupported) {
  Configure(R"({"aws": {"mode": "v1"}})");
  auto out = AwsMetadata(Base()).Get();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(Json(*out), kAwsRecord);
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_FALSE(calls[1]["headers"].contains("X-Aws-Ec2-Metadata-Token"));

  // Any other answer to the token request fails the provider.
  Configure(R"({"aws": {"mode": "status", "status": 500}})");
  auto failed = AwsMetadata(Base()).Get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            "AWS metadata: got 500 status while querying " + Base() + "/latest/api/token");
}

TEST_F(MetadataProviders, AwsFailsAsAWholeOnOneMissingKey) {
  Configure(R"({"aws": {"mode": "optional", "missing": ["public-ipv4"]}})");
  auto out = AwsMetadata(Base()).Get();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(),
            "AWS metadata: got 404 status while querying " + Base() + "/latest/meta-data/public-ipv4");
}

TEST_F(MetadataProviders, CloudDocuments) {
  Configure(R"({"gce": {"mode": "ok"}, "do": {"mode": "ok"}, "az": {"mode": "ok"}})");
  auto gce = GceMetadata(Base()).Get();
  ASSERT_TRUE(gce.ok()) << gce.error().Message();
  EXPECT_EQ(Json(*gce),
            R"({"is_cloud":true,"cloud":"gce","vm_id":"4520031799277581759","image_id":"debian-10-buster-v20200910",)"
            R"("network":{"private_ip":["10.128.0.5"],"public_ip":["203.0.113.30"]},"cidrs":["10.128.0.0/20"],)"
            R"("vpc_id":"default"})"
            "\n");
  auto digitalocean = DoMetadata(Base()).Get();
  ASSERT_TRUE(digitalocean.ok()) << digitalocean.error().Message();
  EXPECT_EQ(Json(*digitalocean),
            R"({"is_cloud":true,"cloud":"do","vm_id":"2756294","network":{"private_ip":["10.132.255.113"],)"
            R"("public_ip":["203.0.113.40","198.51.100.47"]},"cidrs":["10.132.0.0/16"]})"
            "\n");
  auto azure = AzureMetadata(Base()).Get();
  ASSERT_TRUE(azure.ok()) << azure.error().Message();
  EXPECT_EQ(Json(*azure),
            R"({"is_cloud":true,"cloud":"az","vm_id":"examplevmname","image_id":"UbuntuServer18.04-LTS",)"
            R"("network":{"private_ip":["10.144.133.132"],"public_ip":["203.0.113.50"]},)"
            R"("cidrs":["10.144.133.128/26"]})"
            "\n");

  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["path"], "/computeMetadata/v1/instance/");
  EXPECT_EQ(calls[0]["query"], "recursive=true");
  EXPECT_EQ(calls[0]["headers"]["Metadata-Flavor"], "Google");
  EXPECT_EQ(calls[1]["path"], "/metadata/v1.json");
  EXPECT_EQ(calls[2]["path"], "/metadata/instance");
  EXPECT_EQ(calls[2]["query"], "api-version=2017-12-01&format=json");
  EXPECT_EQ(calls[2]["headers"]["Metadata"], "True");
}

TEST_F(MetadataProviders, StatusAndDecodingErrors) {
  // Every cloud "off": 404 on each path.
  struct Case {
    std::unique_ptr<Metadata> provider;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<GceMetadata>(Base()),
                   "GCE metadata: got 404 status while querying " + Base() + "/computeMetadata/v1/instance/?recursive=true"});
  cases.push_back({std::make_unique<DoMetadata>(Base()),
                   "DO metadata: got 404 status while querying " + Base() + "/metadata/v1.json"});
  cases.push_back({std::make_unique<AzureMetadata>(Base()),
                   "azure metadata: got 404 status while querying " + Base() +
                       "/metadata/instance?api-version=2017-12-01&format=json"});
  for (auto& c : cases) {
    auto out = c.provider->Get();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.want);
  }
  // A body that is not the document fails the provider.
  Configure(R"({"gce": {"mode": "garbage"}, "do": {"mode": "garbage"}, "az": {"mode": "garbage"}})");
  EXPECT_FALSE(GceMetadata(Base()).Get().ok());
  EXPECT_FALSE(DoMetadata(Base()).Get().ok());
  EXPECT_FALSE(AzureMetadata(Base()).Get().ok());
}

TEST_F(MetadataProviders, EachRequestIsBoundedByOneSecond) {
  Configure(R"({"aws": {"mode": "slow", "delay": 3}, "gce": {"mode": "slow", "delay": 3},
                "do": {"mode": "slow", "delay": 3}, "az": {"mode": "slow", "delay": 3}})");
  std::vector<std::unique_ptr<Metadata>> providers;
  providers.push_back(std::make_unique<AwsMetadata>(Base()));
  providers.push_back(std::make_unique<GceMetadata>(Base()));
  providers.push_back(std::make_unique<DoMetadata>(Base()));
  providers.push_back(std::make_unique<AzureMetadata>(Base()));
  for (auto& p : providers) {
    auto start = Clock::now();
    auto out = p->Get();
    auto took = Clock::now() - start;
    EXPECT_FALSE(out.ok());
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2500ms);
  }
}

TEST_F(MetadataProviders, ExternalLookup) {
  const std::string echo = Base() + "/echo/";
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/";
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    std::optional<std::string> want;
    std::chrono::milliseconds at_most;
  };
  const std::vector<Case> cases = {
      {"text", {echo + "text"}, "203.0.113.7", 1500ms},
      {"mapped", {echo + "mapped"}, "203.0.113.9", 1500ms},
      // The fastest usable answer wins; unusable and slow ones do not hold it up.
      {"mixed", {echo + "html", echo + "slow", echo + "ipv6", echo + "text"}, "203.0.113.7", 1500ms},
      {"unusable", {echo + "html", echo + "ipv6", echo + "empty", refused}, std::nullopt, 2500ms},
      {"slow", {echo + "slow"}, std::nullopt, 2500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExternalMetadata external(c.urls, 2s);
    auto start = Clock::now();
    auto out = external.Get();
    auto took = Clock::now() - start;
    EXPECT_LT(took, c.at_most);
    if (c.want) {
      ASSERT_TRUE(out.ok()) << out.error().Message();
      EXPECT_EQ(out->Network.PublicIP, (std::vector<std::string>{*c.want}));
      EXPECT_EQ(out->CIDRs, (std::vector<std::string>{*c.want + "/32"}));
      EXPECT_FALSE(out->IsCloud);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().Message(), "couldn't get an external IP from any provider");
      // Waits out its whole limit even when every service has already failed.
      EXPECT_GE(took, 1900ms);
    }
  }
}

// A lookup that gets no thread asks nothing and fails as one that heard no
// usable answer, instead of ending the request with an exception.
TEST_F(MetadataProviders, ExternalLookupWithoutThreads) {
  testing::ShortOfThreads none;
  ExternalMetadata external({Base() + "/echo/text"}, 300ms);
  auto out = external.Get();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "couldn't get an external IP from any provider");
  EXPECT_TRUE(none.Refused());
}

TEST_F(MetadataProviders, NeverThroughAProxy) {
  testing::LoopbackHttp proxy([](const testing::LoopbackHttp::Req&) {
    return testing::LoopbackHttp::Resp{200, "192.0.2.99\n", "text/plain"};
  });
  // 127.0.0.1 written as one number: libcurl reaches it, but it is not a
  // loopback name that would skip the proxy anyway.
  const std::string url = "http://2130706433:" + std::to_string(fake_->Port()) + "/echo/text";
  std::optional<Result<clients::httpc::Response>> via_proxy;
  std::optional<Result<FetchResponse>> fetched;
  {
    testing::EnvGuard http_proxy("http_proxy", proxy.Url());
    clients::httpc::Request plain;
    plain.url = url;
    plain.timeout_ms = 5000;
    via_proxy.emplace(clients::httpc::Do(plain));
    FetchRequest direct;
    direct.url = url;
    fetched.emplace(Fetch(direct));
  }

  // The client honours http_proxy by default; metadata requests never do.
  ASSERT_TRUE(via_proxy->ok()) << via_proxy->error().Message();
  EXPECT_EQ((*via_proxy)->body, "192.0.2.99\n");
  ASSERT_EQ(proxy.Calls().size(), 1u);
  ASSERT_TRUE(fetched->ok()) << fetched->error().Message();
  EXPECT_EQ((*fetched)->body, "203.0.113.7\n");
}

TEST_F(MetadataProviders, CancelledFetchEndsAtOnce) {
  std::atomic<bool> cancelled{false};
  FetchRequest req;
  req.url = Base() + "/echo/slow";
  req.timeout_ms = 5000;
  req.cancelled = &cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled = true;
  });
  auto start = Clock::now();
  auto out = Fetch(req);
  canceller.join();
  EXPECT_FALSE(out.ok());
  EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace dravik::metadata
