// Compute Engine machine creation against the fake (tests/fakes/gce.py) when
// the request's caller leaves while the inserts are being waited for: the
// machines already asked for are removed once made, whatever the caller does.

#include "vm/gce.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "../support/env_guard.h"
#include "../support/fake_server.h"
#include "../support/test_keys.h"
#include "clients/gce/compute.h"
#include "cloud/gce.h"
#include "context/context.h"

namespace dravik::vm {
namespace {

constexpr const char* kEmail = "cut@cut-project.iam.gserviceaccount.com";
constexpr const char* kZone = "us-central1-a";

std::string PublicPem(const dravik::testing::TestKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key.pkey.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

// The calls of one method whose path ends with suffix.
std::vector<std::string> PathsOf(const json::Value& calls, const std::string& method, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    std::string path = c["path"].get<std::string>();
    if (c["method"] == method && path.ends_with(suffix)) out.push_back(path);
  }
  return out;
}

TEST(GceCreate, MachinesWhoseWaitWasCutByTheCallerLeavingAreRemovedOnceMade) {
  dravik::testing::FakeServer fake("gce");
  ASSERT_TRUE(fake.Ok()) << "the Compute Engine fake did not start";
  static const auto key = dravik::testing::TestKey::Rsa();
  json::Value account = {{"client_email", kEmail}, {"private_key_id", "k1"}, {"public_key", PublicPem(key)}};
  ASSERT_EQ(fake.Control("POST", "/_accounts", json::Dump(account)), 204);
  // Every insert stays RUNNING for four waits.
  ASSERT_EQ(fake.Control("POST", "/_machines", R"({"wait_rounds": 4})"), 204);
  dravik::testing::EnvGuard endpoint(clients::gce::kComputeEndpointEnv, fake.Url() + "compute/v1/");

  auto creds = std::make_shared<auth::Credentials>();
  creds->GceType = "service_account";
  creds->GceProjectId = "cut-project";
  creds->GcePrivateKeyId = "k1";
  creds->GcePrivateKey = key.Pkcs8Pem();
  creds->GceClientEmail = kEmail;
  creds->GceTokenUri = fake.Url() + "token";
  GceVM vm(std::make_shared<cloud::Gce>(creds));

  CreateInput in;
  in.Names = {"m-1", "m-2"};
  in.Region = kZone;
  in.Size = "n1-standard-1";
  in.Image = "ubuntu20.04";
  in.Key = keys::CreateInput{"", "ssh-rsa AAAA k@h"};
  volume::Instance root;
  root.Name = "root";
  root.Type = "ssd";
  root.Size = 20;
  in.Volumes = std::vector<volume::Instance>{root};

  auto [ctx, cancel] = Context().WithCancel();
  std::optional<Result<CreateOutput>> out;
  std::thread request([&, ctx = ctx] {
    ContextScope scope(ctx);
    out.emplace(vm.Create(in));
  });
  // The caller leaves once both inserts have gone out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (PathsOf(fake.Calls(), "POST", "/instances").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel(Error("the caller closed the connection"));
  request.join();

  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->ok());
  // The request's own failure, not a failed roll-back: both deletions found their machine.
  EXPECT_NE(out->error().Message().find("request failed: the caller closed the connection"), std::string::npos)
      << out->error().Message();
  const json::Value calls = fake.Calls();
  const std::string base = "/compute/v1/projects/cut-project/zones/" + std::string(kZone) + "/instances/";
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-1"), std::vector<std::string>{base + "m-1"});
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-2"), std::vector<std::string>{base + "m-2"});
}

}  // namespace
}  // namespace dravik::vm
