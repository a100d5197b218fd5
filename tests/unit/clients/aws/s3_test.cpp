#include "clients/aws/s3.h"

#include <gtest/gtest.h>

#include "clients/aws/hash.h"
#include "aws_test_util.h"

namespace dravik::clients::aws {
namespace {

using testing::EnvGuard;
using testing::Header;

TEST(S3Addressing, VirtualHostedByDefaultPathStyleWithAnOverride) {
  struct Case {
    const char* name;
    std::optional<std::string> all, s3;
    std::string bucket, key;
    Query query;
    const char* want_url;
    const char* want_host;
  };
  std::vector<Case> cases = {
      {"virtual-hosted object", std::nullopt, std::nullopt, "examplebucket", "photos/a b+é.jpg", {},
       "https://examplebucket.s3.us-east-1.amazonaws.com/photos/a%20b%2B%C3%A9.jpg",
       "examplebucket.s3.us-east-1.amazonaws.com"},
      {"virtual-hosted bucket with a value-less sub-resource", std::nullopt, std::nullopt, "examplebucket", "",
       {{"acl", ""}}, "https://examplebucket.s3.us-east-1.amazonaws.com/?acl=",
       "examplebucket.s3.us-east-1.amazonaws.com"},
      {"no bucket: the service", std::nullopt, std::nullopt, "", "", {}, "https://s3.us-east-1.amazonaws.com/",
       "s3.us-east-1.amazonaws.com"},
      {"dotted bucket: path-style", std::nullopt, std::nullopt, "my.bucket", "k", {},
       "https://s3.us-east-1.amazonaws.com/my.bucket/k", "s3.us-east-1.amazonaws.com"},
      {"AWS_ENDPOINT_URL_S3: path-style", std::nullopt, "http://127.0.0.1:9000", "examplebucket", "a/b", {},
       "http://127.0.0.1:9000/examplebucket/a/b", "127.0.0.1:9000"},
      {"AWS_ENDPOINT_URL: path-style", "http://127.0.0.1:5000", std::nullopt, "examplebucket", "",
       {{"list-type", "2"}, {"prefix", "a b"}}, "http://127.0.0.1:5000/examplebucket?list-type=2&prefix=a%20b",
       "127.0.0.1:5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard a("AWS_ENDPOINT_URL", c.all), s("AWS_ENDPOINT_URL_S3", c.s3), e("AWS_ENDPOINT_URL_EC2", std::nullopt);
    testing::RecordedCloud cloud;
    auto client = S3Client::New(testing::RecordedSession(cloud, nullptr, "us-east-1"));
    ASSERT_TRUE(client.ok());
    S3Request r;
    r.bucket = c.bucket;
    r.key = c.key;
    r.query = c.query;
    auto req = client->Build(r);
    ASSERT_TRUE(req.ok()) << req.error().Message();
    EXPECT_EQ(req->url, c.want_url);
    EXPECT_EQ(Header(*req, "Host"), c.want_host);
    EXPECT_EQ(Header(*req, "x-amz-content-sha256"), kEmptyPayloadHash);
    EXPECT_NE(Header(*req, "Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
              std::string::npos);
  }
}

TEST(S3Addressing, PayloadHashAndRefusedBuckets) {
  testing::NoOverrides no_overrides;
  testing::RecordedCloud cloud;
  auto client = S3Client::New(testing::RecordedSession(cloud, nullptr, "us-east-1"));
  ASSERT_TRUE(client.ok());
  S3Request put;
  put.method = "PUT";
  put.bucket = "examplebucket";
  put.key = "k";
  put.body = "Welcome to Amazon S3.";
  auto signed_body = client->Build(put);
  ASSERT_TRUE(signed_body.ok());
  EXPECT_EQ(Header(*signed_body, "x-amz-content-sha256"), Sha256Hex("Welcome to Amazon S3."));
  EXPECT_EQ(signed_body->body, "Welcome to Amazon S3.");
  put.payload_hash = std::string(kUnsignedPayload);
  auto unsigned_body = client->Build(put);
  ASSERT_TRUE(unsigned_body.ok());
  EXPECT_EQ(Header(*unsigned_body, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");

  for (const char* bad : {"a/b", "..", "."}) {
    S3Request r;
    r.bucket = bad;
    auto req = client->Build(r);
    ASSERT_FALSE(req.ok()) << bad;
    EXPECT_EQ(req.error().Message(), "invalid bucket name");
  }
}

TEST(S3Errors, TextOfAFailedAnswer) {
  httpc::Response r;
  r.status = 404;
  r.body = "<?xml version=\"1.0\"?><Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist"
           "</Message><BucketName>b</BucketName></Error>";
  EXPECT_EQ(S3ErrorText(r), "NoSuchBucket: The specified bucket does not exist");
  r.body.clear();
  EXPECT_EQ(S3ErrorText(r), "HTTP status 404");
}

}  // namespace
}  // namespace dravik::clients::aws
