#include <gtest/gtest.h>

#include <cstdlib>

#include "clients/gce/storage.h"
#include "storage/s3.h"
#include "../support/env_guard.h"

namespace dravik::storage {
namespace {

using Env = dravik::testing::EnvGuard;

TEST(S3CompatibleClient, EndpointSchemeAndSecureFlag) {
  struct Case {
    const char* endpoint;
    bool use_ssl;
    const char* scheme;
    const char* host;
  } cases[] = {
      {"127.0.0.1:9000", false, "http", "127.0.0.1:9000"},
      {"minio.example:9000", true, "https", "minio.example:9000"},
      {"https://minio.example", false, "https", "minio.example"},
      {"http://127.0.0.1:9000/", true, "http", "127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    auto creds = std::make_shared<auth::Credentials>();
    creds->S3Endpoint = c.endpoint;
    creds->UseSSL = c.use_ssl;
    creds->AwsAccessKeyId = "AKID";
    creds->AwsAccessKeySecret = "SECRET";
    S3Storage s(creds, nullptr);
    auto client = s.getClient();
    ASSERT_TRUE(client) << c.endpoint << ": " << client.error().Message();
    EXPECT_EQ(client->GetEndpoint().scheme, c.scheme) << c.endpoint;
    EXPECT_EQ(client->GetEndpoint().host, c.host) << c.endpoint;
    EXPECT_TRUE(client->PathStyle());
    EXPECT_EQ(client->GetSession().region, "us-east-1");
  }
}

TEST(S3CompatibleClient, RefusedEndpointsAreNotQuoted) {
  for (const char* endpoint : {"", "host:1/secret-path", "user:pw@host", "host?x=1"}) {
    auto creds = std::make_shared<auth::Credentials>();
    creds->S3Endpoint = endpoint;
    S3Storage s(creds, nullptr);
    auto client = s.getClient();
    ASSERT_FALSE(client) << endpoint;
    EXPECT_EQ(client.error().Message().rfind("S3 endpoint: ", 0), 0u) << client.error().Message();
    if (*endpoint) {
      EXPECT_EQ(client.error().Message().find(endpoint), std::string::npos);
    }
  }
}

TEST(CloudStorageEndpoints, EmulatorWinsAndUploadsFollowTheBase) {
  {
    Env a("STORAGE_EMULATOR_HOST", std::nullopt), b("CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE", std::nullopt);
    auto [base, upload] = clients::gce::StorageEndpoints();
    EXPECT_EQ(base, "https://storage.googleapis.com/storage/v1/");
    EXPECT_EQ(upload, "https://storage.googleapis.com/upload/storage/v1/");
  }
  {
    Env a("STORAGE_EMULATOR_HOST", "127.0.0.1:4443"), b("CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE", "http://x/storage/v1/");
    auto [base, upload] = clients::gce::StorageEndpoints();
    EXPECT_EQ(base, "http://127.0.0.1:4443/storage/v1/");
    EXPECT_EQ(upload, "http://127.0.0.1:4443/upload/storage/v1/");
  }
  {
    Env a("STORAGE_EMULATOR_HOST", std::nullopt), b("CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE", "http://127.0.0.1:9/prefix/storage/v1");
    auto [base, upload] = clients::gce::StorageEndpoints();
    EXPECT_EQ(base, "http://127.0.0.1:9/prefix/storage/v1/");
    EXPECT_EQ(upload, "http://127.0.0.1:9/prefix/upload/storage/v1/");
  }
}

}  // namespace
}  // namespace dravik::storage
