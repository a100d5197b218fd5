// The deploy job's input: its reader and writer, and every refusal of the
// factory (no row written).

#include <gtest/gtest.h>

#include "fakes.h"

namespace dravik::deploy {
namespace {

using testing::FakeEnv;
using testing::World;

// "users" comes before "vms" here, and unknown members sit both at the top level and inside a
// user. One of them nests arrays and objects, so the reader has to skip whole values, not single
// tokens.
TEST(DeployInput, ReaderTakesAnyOrderSkipsUnknownKeysAndReadsNulls) {
  DeployInput in;
  ASSERT_TRUE(DecodeDeployInput(R"({"extra":{"a":[1,{"b":null}]},
      "users":[{"sudo":true,"public_keys":["ssh-rsa AAA a@b",null],"x":[1],"username":"alice"},
               {"username":"bob","public_keys":null}],
      "vms":{"names":["a","b"],"cluster_name":"c","skip_fw":true,"key":{"name":"mine","public_key":"k"}}})",
                                in));
  ASSERT_TRUE(in.VirtualMachines.has_value());
  EXPECT_EQ(in.VirtualMachines->Names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(in.VirtualMachines->ClusterName, "c");
  EXPECT_TRUE(in.VirtualMachines->SkipFW);
  ASSERT_TRUE(in.Users.has_value());
  ASSERT_EQ(in.Users->size(), 2u);
  EXPECT_EQ((*in.Users)[0].Username, "alice");
  EXPECT_TRUE((*in.Users)[0].Sudo);
  // A null inside the key list becomes an empty string and keeps its place, so the list still has
  // two entries. A null list, as bob has, leaves PublicKeys without a value.
  EXPECT_EQ((*in.Users)[0].PublicKeys, (std::vector<std::string>{"ssh-rsa AAA a@b", ""}));
  EXPECT_FALSE((*in.Users)[1].PublicKeys.has_value());
  EXPECT_FALSE((*in.Users)[1].Sudo);

  DeployInput nulls;
  // A null member is no error: reading succeeds and the optional stays unset.
  ASSERT_TRUE(DecodeDeployInput(R"({"vms":null,"users":null})", nulls));
  EXPECT_FALSE(nulls.VirtualMachines.has_value());
  EXPECT_FALSE(nulls.Users.has_value());
}

TEST(DeployInput, WriterWritesEveryMemberNullWhenAbsent) {
  EXPECT_EQ(EncodeDeployInput(DeployInput{}), R"({"vms":null,"users":null})");

  DeployInput in;
  ASSERT_TRUE(DecodeDeployInput(
      R"({"users":[{"username":"a","public_keys":[null,"k"],"sudo":true},{"username":"b"}],"vms":{"names":["n"]}})",
      in));
  // The member order is the writer's own, as the input had "users" first. Unset members differ in
  // form: volumes and bob's public_keys are null, os_user is "" and the booleans are false, while
  // cluster_name doesn't appear.
  EXPECT_EQ(EncodeDeployInput(in),
            R"({"vms":{"names":["n"],"skip_fw":false,"volumes":null,"os_user":"","use_private_network":false},)"
            R"("users":[{"username":"a","public_keys":["","k"],"sudo":true},)"
            R"({"username":"b","public_keys":null,"sudo":false}]})");
  // What the writer wrote reads back the same.
  DeployInput again;
  ASSERT_TRUE(DecodeDeployInput(EncodeDeployInput(in), again));
  // The null key already became "" on the first read, so a second pass has nothing left to change
  // and the two texts must match exactly.
  EXPECT_EQ(EncodeDeployInput(again), EncodeDeployInput(in));
}

TEST(DeployInput, FactoryRefusalsWriteNoRow) {
  job::testing::UseTestDatabase();
  const std::string vms = R"("vms":{"names":["n"]})";
  const std::string ok = R"({"username":"ok","public_keys":["k"]})";
  // Builds the whole expected message. The name passes through json::Quote, so a name with a line
  // break has to show up in its quoted form.
  auto invalidName = [](const std::string& name) {
    return "invalid username " + json::Quote(name) +
           ": a user name starts with a lower-case letter or \"_\" and holds at most 32 lower-case letters, "
           "digits, \"_\" or \"-\"";
  };
  // The expected texts pin the order of the checks: an empty username comes before the key list,
  // and the key list before the name's pattern. So "a.b" without keys gets the public_key message,
  // while "web.admin" with a key gets the name message. The 33 letters are one over the limit of
  // 32. The body "{" is one byte long, so byte 2 is just past its end.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"{" + vms + R"(,"users":[]})", "at least one user needs to be specified"},
      {"{" + vms + "}", "at least one user needs to be specified"},
      {"{" + vms + R"(,"users":null})", "at least one user needs to be specified"},
      {"{" + vms + R"(,"users":[{"username":"","public_keys":["k"]}]})", "users: username cannot be empty"},
      {"{" + vms + R"(,"users":[{"username":"a"}]})", "at least one public_key is required"},
      {"{" + vms + R"(,"users":[{"username":"a","public_keys":[]}]})", "at least one public_key is required"},
      // The first failure in the users' order wins.
      {"{" + vms + ",\"users\":[" + ok + R"(,{"username":"","public_keys":[]}]})", "users: username cannot be empty"},
      {"{" + vms + R"(,"users":[{"username":"a.b"}]})", "at least one public_key is required"},
      {"{" + vms + R"(,"users":[{"username":"Alice","public_keys":["k"]}]})", invalidName("Alice")},
      {"{" + vms + R"(,"users":[{"username":"web.admin","public_keys":["k"]}]})", invalidName("web.admin")},
      {"{" + vms + R"(,"users":[{"username":"1abc","public_keys":["k"]}]})", invalidName("1abc")},
      {"{" + vms + R"(,"users":[{"username":"-a","public_keys":["k"]}]})", invalidName("-a")},
      {"{" + vms + R"(,"users":[{"username":"a b","public_keys":["k"]}]})", invalidName("a b")},
      {"{" + vms + R"(,"users":[{"username":"x'; rm -rf /","public_keys":["k"]}]})", invalidName("x'; rm -rf /")},
      {"{" + vms + R"(,"users":[{"username":"a\nb","public_keys":["k"]}]})", invalidName("a\nb")},
      {"{" + vms + R"(,"users":[{"username":")" + std::string(33, 'a') + R"(","public_keys":["k"]}]})",
       invalidName(std::string(33, 'a'))},
      {"{" + vms + ",\"users\":[" + ok + R"(,{"username":"root.x","public_keys":["k"]}]})", invalidName("root.x")},
      {R"({"users":[)" + ok + "]}", "vms: a machine request is required"},
      {R"({"vms":null,"users":[)" + ok + "]}", "vms: a machine request is required"},
      {"{", "invalid JSON at byte 2"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Counted afresh for each case, so rows left by other tests don't matter and a stray row is
    // blamed on the case that wrote it.
    auto before = job::testing::CountJobRows();
    auto w = std::make_shared<World>();
    auto made = NewDeployWith(c.body, "do", testing::Creds(), FakeEnv(w));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().Message(), c.want);
    EXPECT_EQ(job::testing::CountJobRows(), before);
    // The job factory's own maker refuses the same way.
    auto viaFactory = NewDeploy(c.body, "do", testing::Creds());
    ASSERT_FALSE(viaFactory.ok());
    EXPECT_EQ(viaFactory.error().Message(), c.want);
    EXPECT_EQ(job::testing::CountJobRows(), before);
  }
  // A value of the wrong kind is the reader's error.
  auto wrong = NewDeployWith(R"({"vms":[],"users":[)" + ok + "]}", "do", testing::Creds(),
                             FakeEnv(std::make_shared<World>()));
  ASSERT_FALSE(wrong.ok());
}

// The accepting side of the pattern: 32 letters pass where 33 are refused, and a leading
// underscore passes where a leading hyphen or digit doesn't.
TEST(DeployInput, AcceptedNamesAndTheNewRecord) {
  job::testing::UseTestDatabase();
  for (const std::string& name : std::vector<std::string>{"a", "_a", "a-b_9", "deploy", std::string(32, 'z')}) {
    SCOPED_TRACE(name);
    auto before = job::testing::CountJobRows();
    std::string body = R"({"vms":{"names":["n"]},"users":[{"username":")" + name + R"(","public_keys":["k"]}]})";
    auto made = NewDeployWith(body, "aws", testing::Creds(), FakeEnv(std::make_shared<World>()));
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_EQ(job::testing::CountJobRows(), before + 1);
    // 1800 seconds are the 30 minutes a new job has to live.
    EXPECT_EQ((*made)->GetTTL(), std::chrono::seconds(1800));
    EXPECT_EQ((*made)->GetStatus(), job::Status::Queued);
    // The record keeps the request byte for byte. A body written again by the encoder would
    // differ, for instance by a "volumes":null.
    EXPECT_EQ((*made)->Record().Data.bytes, body);
    EXPECT_EQ((*made)->Record().Cloud, "aws");
  }
}

}  // namespace
}  // namespace dravik::deploy
