#include "clients/aws/session.h"

#include <gtest/gtest.h>

#include "clients/aws/ec2.h"
#include "clients/aws/s3.h"
#include "cloud/aws.h"
#include "aws_test_util.h"

namespace dravik::clients::aws {
namespace {

using testing::EnvGuard;

TEST(Region, OnlyBareRegionNames) {
  for (const char* ok : {"us-east-1", "eu-west-3", "ap-southeast-5", "us-gov-west-1", "cn-north-1", "local"})
    EXPECT_TRUE(ValidateRegion(ok).ok()) << ok;
  for (const char* bad : {"", "US-EAST-1", "us_east_1", "us-east-1.evil.example", "evil.example/x", "us-east-1 ",
                          "us-east-1\n", "a:80", "a@b", "r\xc3\xa9gion", "../x", "us-east-1?x=1"}) {
    auto st = ValidateRegion(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().Message(),
              "access_key_region is not a valid AWS region name (lower-case letters, digits and '-' only)");
  }
}

TEST(Region, ARefusedRegionMakesNoClientAndNoCall) {
  testing::NoOverrides no_overrides;
  testing::RecordedCloud cloud;
  for (const char* bad : {"eu-west-1.attacker.example", "Mars"}) {
    EXPECT_FALSE(NewSession("AKID", "secret", bad).ok());
    // Even a session built by hand is refused when a client is asked for.
    EXPECT_FALSE(Ec2Client::New(testing::RecordedSession(cloud, nullptr, bad)).ok());
    EXPECT_FALSE(S3Client::New(testing::RecordedSession(cloud, nullptr, bad)).ok());
  }
  EXPECT_TRUE(cloud.Requests().empty());

  auto creds = std::make_shared<auth::Credentials>();
  creds->AwsAccessKeyId = "AKID";
  creds->AwsAccessKeySecret = "secret";
  creds->AwsAccessKeyRegion = "us-east-1.attacker.example";
  cloud::Aws account(creds);
  auto regions = account.ListRegions({});
  ASSERT_FALSE(regions.ok());
  EXPECT_EQ(regions.error().Message(),
            "access_key_region is not a valid AWS region name (lower-case letters, digits and '-' only)");
  EXPECT_FALSE(account.GetEC2Client().ok());
  EXPECT_FALSE(account.GetS3Client().ok());
  EXPECT_FALSE(account.SetName("vpc-1", "x").ok());
}

TEST(Endpoints, OverridesAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> all, ec2, s3;
    const char* service;
    const char* want_url;   // Url("/")
    const char* want_host;
    const char* want_path;  // Path("/")
    bool overridden;
  };
  std::vector<Case> cases = {
      {"default ec2", std::nullopt, std::nullopt, std::nullopt, "ec2", "https://ec2.eu-west-3.amazonaws.com/",
       "ec2.eu-west-3.amazonaws.com", "/", false},
      {"default s3", std::nullopt, std::nullopt, std::nullopt, "s3", "https://s3.eu-west-3.amazonaws.com/",
       "s3.eu-west-3.amazonaws.com", "/", false},
      {"AWS_ENDPOINT_URL moves every service", "http://127.0.0.1:5000", std::nullopt, std::nullopt, "s3",
       "http://127.0.0.1:5000/", "127.0.0.1:5000", "/", true},
      {"the service's own variable wins", "http://127.0.0.1:5000", "http://127.0.0.1:6000/", std::nullopt, "ec2",
       "http://127.0.0.1:6000/", "127.0.0.1:6000", "/", true},
      {"another service's variable does not apply", "http://127.0.0.1:5000", std::nullopt, "http://127.0.0.1:7000",
       "ec2", "http://127.0.0.1:5000/", "127.0.0.1:5000", "/", true},
      {"an empty variable counts as unset", std::nullopt, "", std::nullopt, "ec2",
       "https://ec2.eu-west-3.amazonaws.com/", "ec2.eu-west-3.amazonaws.com", "/", false},
      {"base path kept, default port dropped", "https://localhost:443/aws/", std::nullopt, std::nullopt, "ec2",
       "https://localhost/", "localhost", "/aws/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard a("AWS_ENDPOINT_URL", c.all), e("AWS_ENDPOINT_URL_EC2", c.ec2), s("AWS_ENDPOINT_URL_S3", c.s3);
    auto ep = ResolveEndpoint(c.service, "eu-west-3");
    ASSERT_TRUE(ep.ok()) << ep.error().Message();
    EXPECT_EQ(ep->Url("/"), c.want_url);
    EXPECT_EQ(ep->host, c.want_host);
    EXPECT_EQ(ep->Path("/"), c.want_path);
    EXPECT_EQ(ep->overridden, c.overridden);
  }
}

TEST(Endpoints, EachPartitionUnderItsOwnDomain) {
  EnvGuard a("AWS_ENDPOINT_URL", std::nullopt), e("AWS_ENDPOINT_URL_EC2", std::nullopt);
  struct Case {
    const char* region;
    const char* host;
  } cases[] = {
      {"us-east-1", "ec2.us-east-1.amazonaws.com"},
      {"us-gov-west-1", "ec2.us-gov-west-1.amazonaws.com"},
      {"cn-north-1", "ec2.cn-north-1.amazonaws.com.cn"},
      {"cn-northwest-1", "ec2.cn-northwest-1.amazonaws.com.cn"},
  };
  for (const auto& c : cases) {
    auto ep = ResolveEndpoint("ec2", c.region);
    ASSERT_TRUE(ep.ok()) << c.region;
    EXPECT_EQ(ep->host, c.host);
  }
}

TEST(Endpoints, MalformedOverridesAreRefusedWithoutTheirValue) {
  for (const char* bad : {"127.0.0.1:5000", "ftp://host", "http://user:pw-secret@host", "http://host/?q=1",
                          "http://host/#f", "not a url"}) {
    EnvGuard e("AWS_ENDPOINT_URL_EC2", std::string(bad));
    auto ep = ResolveEndpoint("ec2", "us-east-1");
    ASSERT_FALSE(ep.ok()) << bad;
    EXPECT_EQ(ep.error().Message(),
              "AWS_ENDPOINT_URL_EC2 is not a usable endpoint URL (http or https, a host, no user, query or fragment)");
  }
}

TEST(Endpoints, TheEc2CallGoesToTheOverrideWithItsBasePathSigned) {
  EnvGuard a("AWS_ENDPOINT_URL", std::string("http://127.0.0.1:4566/base/"));
  EnvGuard e("AWS_ENDPOINT_URL_EC2", std::nullopt);
  testing::RecordedCloud cloud;
  cloud.Then("POST", "/", 200, "<CreateTagsResponse><return>true</return></CreateTagsResponse>");
  auto client = Ec2Client::New(testing::RecordedSession(cloud, nullptr, "us-east-1"));
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->Call("CreateTags", Params()).ok());
  ASSERT_EQ(cloud.Requests().size(), 1u);
  EXPECT_EQ(cloud.Requests()[0].url, "http://127.0.0.1:4566/base/");
  EXPECT_EQ(testing::Header(cloud.Requests()[0], "Host"), "127.0.0.1:4566");
}

}  // namespace
}  // namespace dravik::clients::aws
