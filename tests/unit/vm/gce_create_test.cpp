// Compute Engine machine creation against the fake (tests/fakes/gce.py): when
// the request's caller leaves while the inserts are being waited for, the
// machines already asked for are removed once made, whatever the caller does;
// when a machine fails, the others are removed, with or without threads to
// run the machines' tasks on.

#include "vm/gce.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "../support/env_guard.h"
#include "../support/fake_server.h"
#include "../support/short_of_threads.h"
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

// The fake with one service account, and a machine service over it.
class GceCreateFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Ok()) << "the Compute Engine fake did not start";
    static const auto key = dravik::testing::TestKey::Rsa();
    json::Value account = {{"client_email", kEmail}, {"private_key_id", "k1"}, {"public_key", PublicPem(key)}};
    ASSERT_EQ(fake_.Control("POST", "/_accounts", json::Dump(account)), 204);
    endpoint_.emplace(clients::gce::kComputeEndpointEnv, fake_.Url() + "compute/v1/");

    auto creds = std::make_shared<auth::Credentials>();
    creds->GceType = "service_account";
    creds->GceProjectId = "cut-project";
    creds->GcePrivateKeyId = "k1";
    creds->GcePrivateKey = key.Pkcs8Pem();
    creds->GceClientEmail = kEmail;
    creds->GceTokenUri = fake_.Url() + "token";
    vm_ = std::make_unique<GceVM>(std::make_shared<cloud::Gce>(creds));
  }

  static CreateInput Input(std::vector<std::string> names) {
    CreateInput in;
    in.Names = std::move(names);
    in.Region = kZone;
    in.Size = "n1-standard-1";
    in.Image = "ubuntu20.04";
    in.Key = keys::CreateInput{"", "ssh-rsa AAAA k@h"};
    volume::Instance root;
    root.Name = "root";
    root.Type = "ssd";
    root.Size = 20;
    in.Volumes = std::vector<volume::Instance>{root};
    return in;
  }

  static std::string InstancePath(const std::string& name) {
    return "/compute/v1/projects/cut-project/zones/" + std::string(kZone) + "/instances/" + name;
  }

  dravik::testing::FakeServer fake_{"gce"};
  std::optional<dravik::testing::EnvGuard> endpoint_;
  std::unique_ptr<GceVM> vm_;
};

TEST_F(GceCreateFake, MachinesWhoseWaitWasCutByTheCallerLeavingAreRemovedOnceMade) {
  // Every insert stays RUNNING for four waits.
  ASSERT_EQ(fake_.Control("POST", "/_machines", R"({"wait_rounds": 4})"), 204);
  const CreateInput in = Input({"m-1", "m-2"});

  auto [ctx, cancel] = Context().WithCancel();
  std::optional<Result<CreateOutput>> out;
  std::thread request([&, ctx = ctx] {
    ContextScope scope(ctx);
    out.emplace(vm_->Create(in));
  });
  // The caller leaves once both inserts have gone out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (PathsOf(fake_.Calls(), "POST", "/instances").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel(Error("the caller closed the connection"));
  request.join();

  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->ok());
  // The request's own failure, not a failed roll-back: both deletions found their machine.
  EXPECT_NE(out->error().Message().find("request failed: the caller closed the connection"), std::string::npos)
      << out->error().Message();
  const json::Value calls = fake_.Calls();
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-1"), std::vector<std::string>{InstancePath("m-1")});
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-2"), std::vector<std::string>{InstancePath("m-2")});
}

struct ThreadCase {
  const char* name;
  int allowed_starts;  // < 0: no limit
};

class GceCreateThreads : public GceCreateFake, public ::testing::WithParamInterface<ThreadCase> {};

// Three machines of which the second fails: the others are made and removed
// again, and the second's error is the answer, whether or not the tasks get
// threads of their own.
TEST_P(GceCreateThreads, SecondOfThreeFailsAndTheOthersAreRemoved) {
  ASSERT_EQ(fake_.Control("POST", "/_machines",
                          R"({"op_errors": {"m-2": [{"code": "QUOTA_EXCEEDED", "message": "Quota 'CPUS' exceeded."}]}})"),
            204);
  std::optional<dravik::testing::ShortOfThreads> limit;
  if (GetParam().allowed_starts >= 0) limit.emplace(GetParam().allowed_starts);

  auto out = vm_->Create(Input({"m-1", "m-2", "m-3"}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "1 error occurred:\n\t* QUOTA_EXCEEDED: Quota 'CPUS' exceeded.\n\n");
  if (limit) {
    EXPECT_TRUE(limit->Refused());
  }
  const json::Value calls = fake_.Calls();
  EXPECT_EQ(PathsOf(calls, "POST", "/instances").size(), 3u);
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-1"), std::vector<std::string>{InstancePath("m-1")});
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-2"), std::vector<std::string>{});
  EXPECT_EQ(PathsOf(calls, "DELETE", "/instances/m-3"), std::vector<std::string>{InstancePath("m-3")});
}

INSTANTIATE_TEST_SUITE_P(Threads, GceCreateThreads,
                         ::testing::Values(ThreadCase{"AsManyAsWanted", -1}, ThreadCase{"NoneToStart", 0},
                                           ThreadCase{"OneOfTwo", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik::vm
