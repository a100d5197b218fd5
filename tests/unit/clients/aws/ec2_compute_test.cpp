// The EC2 operations of machines, key pairs and volumes: the parameters they
// send, the recorded answers they read, and one launch token per call.

#include <gtest/gtest.h>

#include <set>

#include "aws_test_util.h"
#include "clients/aws/ec2_instances.h"
#include "clients/aws/ec2_keypairs.h"
#include "clients/aws/ec2_volumes.h"

namespace dravik::clients::aws {
namespace {

using testing::RecordedCloud;
using testing::RecordedSession;
using testing::Fixture;
using testing::FormValue;

// Each test gets an empty cloud to script and an environment without endpoint variables, so the
// client reaches the endpoint of its region whatever the machine running the tests has set.
// Answers have to be scripted before the call that takes them.
class Ec2Compute : public ::testing::Test {
 protected:
  testing::NoOverrides no_overrides;
  RecordedCloud cloud;

  // A test may call this more than once: each client is new, but all of them talk to the same
  // cloud, so its list of requests goes on growing until Clear.
  Ec2Client Client() {
    auto c = Ec2Client::New(RecordedSession(cloud));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

TEST(Ec2InstanceState, LowByteIsTheState) {
  // The values above 255 show that the higher bits are dropped: 272 is 0x110 and leaves 0x10 = 16,
  // 304 is 0x130 and leaves 0x30 = 48, and 256 leaves 0. 255 uses the whole low byte and must come
  // through unchanged.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0}, {16, 16}, {32, 32}, {48, 48}, {64, 64}, {80, 80}, {272, 16}, {256, 0}, {0x7f10, 16}, {304, 48}, {255, 255},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(InstanceStateCode(code), want) << code;
}

// Nothing is sent here: the parameters are built and encoded directly, so no answer is scripted.
// Comparing the whole string fixes the order of the parameters and shows that none comes twice,
// which a lookup by name would miss.
TEST_F(Ec2Compute, RunInstancesSendsEveryParameterOnce) {
  RunInstancesInput in;
  in.ImageId = "ami-0adb6517915458bdb";
  in.InstanceType = "t3.small";
  in.MinCount = 1;
  in.MaxCount = 3;
  // The space has to become %20; a form encoder that writes a plus sign would fail the comparison.
  in.KeyName = "deploy key";
  // Set to empty is not the same as unset: this one is sent as "SubnetId=", while the bare launch
  // below, which leaves the field alone, sends no SubnetId.
  in.SubnetId = "";
  in.SecurityGroupIds = {"sg-1", "sg-2"};
  BlockDeviceMapping root;
  root.DeviceName = "xvda";
  root.Ebs.VolumeSize = 20;
  root.Ebs.VolumeType = "io1";
  root.Ebs.DeleteOnTermination = true;
  root.Ebs.Iops = 100;
  in.BlockDeviceMappings = {root};
  // Two numbers count here: the outer one runs over the specifications, and the inner one starts
  // again at 1 for the tags of each, hence TagSpecification.2.Tag.1 for the volume.
  in.TagSpecifications = {{"instance", {{"Name", "k3v"}}}, {"volume", {{"Name", "k3v"}}}};
  // A token given by the caller is sent as it is, with none made in its place.
  in.ClientToken = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(FormBody("RunInstances", RunInstancesParams(in)),
            "Action=RunInstances&Version=2016-11-15&ImageId=ami-0adb6517915458bdb&InstanceType=t3.small&MinCount=1&"
            "MaxCount=3&KeyName=deploy%20key&SubnetId=&SecurityGroupId.1=sg-1&SecurityGroupId.2=sg-2&"
            "BlockDeviceMapping.1.DeviceName=xvda&BlockDeviceMapping.1.Ebs.VolumeSize=20&"
            "BlockDeviceMapping.1.Ebs.VolumeType=io1&BlockDeviceMapping.1.Ebs.DeleteOnTermination=true&"
            "BlockDeviceMapping.1.Ebs.Iops=100&TagSpecification.1.ResourceType=instance&"
            "TagSpecification.1.Tag.1.Key=Name&TagSpecification.1.Tag.1.Value=k3v&"
            "TagSpecification.2.ResourceType=volume&TagSpecification.2.Tag.1.Key=Name&"
            "TagSpecification.2.Tag.1.Value=k3v&ClientToken=0123456789abcdef0123456789abcdef");

  // Unset values are not sent; a token is made when none is given.
  RunInstancesInput bare;
  bare.ImageId = "ami-1";
  // MinCount and MaxCount are not set either, yet both go out as 1, so a launch without counts
  // asks for exactly one machine.
  std::string body = FormBody("RunInstances", RunInstancesParams(bare));
  // The token differs on each run, so it is read back from the body and put into the expected
  // text. FormValue gives an empty string for a missing name, which the length check then catches.
  std::string token = FormValue(body, "ClientToken");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(body, "Action=RunInstances&Version=2016-11-15&ImageId=ami-1&MinCount=1&MaxCount=1&ClientToken=" + token);
}

TEST_F(Ec2Compute, EveryAttemptOfOneLaunchCarriesTheSameToken) {
  // A 5xx answer and a broken connection are retried; the launch the third
  // attempt makes must be the one the first attempts asked for.
  cloud.Then("POST", "/", 503, "<Response><Errors><Error><Code>Unavailable</Code></Error></Errors></Response>");
  // The steps are taken in the order they were scripted. An attempt that fails to connect still
  // counts as a request, which is why three are expected below.
  cloud.ThenFail("POST", "/", httpc::Failure::Connect, "scripted failure");
  cloud.Then("POST", "/", 200, Fixture("ec2/run_instances.xml"));
  RunInstancesInput in;
  in.ImageId = "ami-be3adfd7";
  // The recorded answer holds one instance although two are allowed here: the cloud replays its
  // text and does not look at the input.
  in.MaxCount = 2;
  auto out = RunInstances(Client(), in);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_EQ(cloud.Requests().size(), 3u);
  // The token is copied because the requests are dropped by Clear further down, and the second
  // launch is compared with it.
  std::string token = FormValue(cloud.Requests()[0].body, "ClientToken");
  EXPECT_EQ(token.size(), 32u);
  // The whole body is compared, not just the token: EC2 refuses a token that comes back with other
  // parameters, so a retry must repeat the request unchanged.
  for (const auto& r : cloud.Requests()) EXPECT_EQ(r.body, cloud.Requests()[0].body);

  // Another launch gets a token of its own.
  cloud.Clear();
  cloud.Then("POST", "/", 200, Fixture("ec2/run_instances.xml"));
  // The same input is used again and its ClientToken is still unset, so the difference in tokens
  // comes from the call and not from the caller.
  ASSERT_TRUE(RunInstances(Client(), in).ok());
  ASSERT_EQ(cloud.Requests().size(), 1u);
  EXPECT_NE(FormValue(cloud.Requests()[0].body, "ClientToken"), token);

  // The recorded reservation.
  EXPECT_EQ(out->ReservationId, "r-47a5402e");
  ASSERT_EQ(out->Instances.size(), 1u);
  const Instance& i = out->Instances[0];
  EXPECT_EQ(i.InstanceId, "i-2ba64342");
  EXPECT_EQ(i.ImageId, "ami-be3adfd7");
  EXPECT_EQ(i.State.Code, 0);
  EXPECT_EQ(i.State.Name, "pending");
  EXPECT_EQ(i.InstanceType, "m1.small");
  EXPECT_EQ(i.KeyName, "example-key-name");
  EXPECT_EQ(i.AvailabilityZone, "us-east-1b");
  EXPECT_EQ(i.PublicDnsName, std::optional<std::string>(""));  // <dnsName></dnsName>: present, empty
  // No value here against an empty value in the line above: the reader keeps an absent element
  // apart from an empty one.
  EXPECT_EQ(i.PublicIpAddress, std::nullopt);
  EXPECT_TRUE(i.NetworkInterfaces.empty());
}

TEST_F(Ec2Compute, RecordedDescribeInstances) {
  cloud.Then("POST", "/", 200, Fixture("ec2/describe_instances.xml"));
  DescribeInstancesInput in;
  in.InstanceIds = {"i-4382922a", "i-8474834a"};
  auto out = DescribeInstances(Client(), in);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The ids become InstanceId.1 and InstanceId.2 in the order given, counted from 1.
  EXPECT_EQ(cloud.Requests()[0].body,
            "Action=DescribeInstances&Version=2016-11-15&InstanceId.1=i-4382922a&InstanceId.2=i-8474834a");
  ASSERT_EQ(out->Reservations.size(), 2u);
  // An empty token means there is no further page to ask for.
  EXPECT_EQ(out->NextToken, "");
  ASSERT_EQ(out->Reservations[0].Instances.size(), 1u);
  ASSERT_EQ(out->Reservations[1].Instances.size(), 1u);

  const Instance& a = out->Reservations[0].Instances[0];
  EXPECT_EQ(a.InstanceId, "i-4382922a");
  // 80 is the code of a stopped instance, which is in line with the empty DNS names below.
  EXPECT_EQ(a.State.Code, 80);
  EXPECT_EQ(a.ClientToken, "ifmxj1365530456668");
  EXPECT_EQ(a.PublicIpAddress, std::optional<std::string>("1.2.3.4"));
  EXPECT_EQ(a.PublicDnsName, std::optional<std::string>(""));
  EXPECT_EQ(a.PrivateDnsName, std::optional<std::string>(""));
  EXPECT_EQ(a.VpcId, "");
  ASSERT_EQ(a.SecurityGroups.size(), 2u);
  // The second group is checked, so a reader that stops at the first entry or mixes up id and name
  // fails.
  EXPECT_EQ(a.SecurityGroups[1].GroupId, "sg-42916628");
  EXPECT_EQ(a.SecurityGroups[1].GroupName, "Test Group 2");
  ASSERT_EQ(a.BlockDeviceMappings.size(), 1u);
  EXPECT_EQ(a.BlockDeviceMappings[0].DeviceName, "/dev/sda1");
  EXPECT_EQ(a.BlockDeviceMappings[0].VolumeId, "vol-5e312311");
  EXPECT_TRUE(a.BlockDeviceMappings[0].DeleteOnTermination);
  EXPECT_TRUE(a.NetworkInterfaces.empty());
  EXPECT_TRUE(a.Tags.empty());

  const Instance& b = out->Reservations[1].Instances[0];
  EXPECT_EQ(b.VpcId, "vpc-61dcd30e");
  EXPECT_EQ(b.SubnetId, "subnet-5fd9d412");
  // The first instance has true here, so the two together show that the flag is read from the
  // answer and is not a constant.
  EXPECT_FALSE(b.BlockDeviceMappings[0].DeleteOnTermination);
  ASSERT_EQ(b.NetworkInterfaces.size(), 1u);
  EXPECT_EQ(b.NetworkInterfaces[0].NetworkInterfaceId, "eni-c5dffd83");
  EXPECT_EQ(b.NetworkInterfaces[0].PrivateIpAddress, std::optional<std::string>("172.16.9.139"));
  EXPECT_EQ(b.NetworkInterfaces[0].PrivateDnsName, std::optional<std::string>("ip-172-16-9-139.ec2.internal"));
  ASSERT_EQ(b.Tags.size(), 2u);
  EXPECT_EQ(b.Tags[0].Key, "Name");
  EXPECT_EQ(b.Tags[0].Value, "Test Server 2");
}

TEST_F(Ec2Compute, DescribeInstanceStatusOfMoto) {
  cloud.Then("POST", "/", 200, Fixture("ec2/moto_describe_instance_status.xml"));
  DescribeInstanceStatusInput in;
  in.InstanceIds = {"i-1bf799fffbb2076b1", "i-fcd85d8d3b7f70446"};
  // Without this flag EC2 reports running instances only, and the stopped one expected second
  // would be left out.
  in.IncludeAllInstances = true;
  auto out = DescribeInstanceStatus(Client(), in);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(cloud.Requests()[0].body,
            "Action=DescribeInstanceStatus&Version=2016-11-15&InstanceId.1=i-1bf799fffbb2076b1&"
            "InstanceId.2=i-fcd85d8d3b7f70446&IncludeAllInstances=true");
  ASSERT_EQ(out->InstanceStatuses.size(), 2u);
  EXPECT_EQ(out->InstanceStatuses[0].InstanceId, "i-1bf799fffbb2076b1");
  EXPECT_EQ(out->InstanceStatuses[0].State.Code, 16);
  EXPECT_EQ(out->InstanceStatuses[0].AvailabilityZone, "us-east-1a");
  EXPECT_EQ(out->InstanceStatuses[1].State.Code, 80);
  EXPECT_EQ(out->InstanceStatuses[1].State.Name, "stopped");
}

TEST_F(Ec2Compute, TerminateInstances) {
  cloud.Then("POST", "/", 200, Fixture("ec2/terminate_instances.xml"));
  // The outer braces make the input and the inner ones its list of ids.
  auto out = TerminateInstances(Client(), {{"i-4382922a"}});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(cloud.Requests()[0].body, "Action=TerminateInstances&Version=2016-11-15&InstanceId.1=i-4382922a");
  ASSERT_EQ(out->TerminatingInstances.size(), 1u);
  EXPECT_EQ(out->TerminatingInstances[0].InstanceId, "i-4382922a");
  // 16 is running: the answer carries the state before the call as well as the one after it.
  EXPECT_EQ(out->TerminatingInstances[0].PreviousState.Code, 16);
}

TEST_F(Ec2Compute, KeyPairs) {
  // The recording spreads the fingerprint over lines: white space around it goes.
  cloud.Then("POST", "/", 200, Fixture("ec2/describe_key_pairs.xml"));
  DescribeKeyPairsInput in;
  // The filter does not match the fingerprint in the answer, and need not: it is there to show the
  // numbering of filters and the colon sent as %3A.
  in.Filters = {{"fingerprint", {"aa:bb"}}};
  auto keys = DescribeKeyPairs(Client(), in);
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  EXPECT_EQ(cloud.Requests()[0].body,
            "Action=DescribeKeyPairs&Version=2016-11-15&Filter.1.Name=fingerprint&Filter.1.Value.1=aa%3Abb");
  ASSERT_EQ(keys->KeyPairs.size(), 1u);
  EXPECT_EQ(keys->KeyPairs[0].KeyName, "gsg-keypair");
  EXPECT_EQ(keys->KeyPairs[0].KeyFingerprint, "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00");

  // Clearing makes Requests()[0] below the import and not the earlier describe call.
  cloud.Clear();
  cloud.Then("POST", "/", 200, Fixture("ec2/import_key_pair.xml"));
  // The key is encoded twice: first in Base64, as the API wants it, then for the form. Its 23
  // bytes, final newline included, leave two over after groups of three, so the Base64 text ends
  // in one "=", which is sent as %3D.
  auto imported = ImportKeyPair(Client(), {"keypair", "ssh-rsa AAAAB3 me@host\n"});
  ASSERT_TRUE(imported.ok()) << imported.error().Message();
  EXPECT_EQ(cloud.Requests()[0].body,
            "Action=ImportKeyPair&Version=2016-11-15&KeyName=keypair&PublicKeyMaterial=" "c3NoLXJzYSBBQUFBQjMgbWVAaG9zdAo%3D");
  EXPECT_EQ(imported->KeyName, "keypair");
  EXPECT_EQ(imported->KeyFingerprint, "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00");

  cloud.Clear();
  cloud.Then("POST", "/", 200, Fixture("ec2/delete_key_pair.xml"));
  auto deleted = DeleteKeyPair(Client(), {"keypair"});
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_TRUE(deleted->Return);
  EXPECT_EQ(cloud.Requests()[0].body, "Action=DeleteKeyPair&Version=2016-11-15&KeyName=keypair");
}

TEST(Ec2Base64, Rfc4648Vectors) {
  // The lengths from 0 to 6 bytes go through each padding case: one byte over gives two "=", two
  // over give one, and a multiple of three gives none.
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64(in), want) << in;
  // The length is passed because the text has a zero byte, at which a plain C string would end.
  // The three bytes give the six-bit groups 63, 63, 56 and 0, so this also checks the "/" of the
  // standard alphabet.
  EXPECT_EQ(Base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST_F(Ec2Compute, Volumes) {
  cloud.Then("POST", "/", 200, Fixture("ec2/describe_volumes.xml"));
  // An empty input adds no parameters, so the body is the action and the version alone.
  auto out = DescribeVolumes(Client(), {});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(cloud.Requests()[0].body, "Action=DescribeVolumes&Version=2016-11-15");
  ASSERT_EQ(out->Volumes.size(), 3u);
  EXPECT_EQ(out->Volumes[0].VolumeId, "vol-10ae5e2b");
  EXPECT_EQ(out->Volumes[0].Size, 1);
  EXPECT_EQ(out->Volumes[0].State, "available");
  EXPECT_EQ(out->Volumes[0].VolumeType, "");
  EXPECT_TRUE(out->Volumes[0].Attachments.empty());
  EXPECT_EQ(out->Volumes[2].VolumeType, "standard");
  EXPECT_EQ(out->Volumes[2].SnapshotId, "snap-30d37269");
  ASSERT_EQ(out->Volumes[2].Attachments.size(), 1u);
  EXPECT_EQ(out->Volumes[2].Attachments[0].InstanceId, "i-d334b4b3");
  EXPECT_EQ(out->Volumes[2].Attachments[0].Device, "/dev/sda1");

  cloud.Clear();
  cloud.Then("POST", "/", 200, Fixture("ec2/create_volume.xml"));
  CreateVolumeInput in;
  in.AvailabilityZone = "us-east-1a";
  // False and the zero below are values that were set, so both are sent; leaving them out as if
  // they were unset would change the request.
  in.Encrypted = false;
  in.Iops = 0;
  in.Size = 10;
  in.VolumeType = "standard";
  auto created = CreateVolume(Client(), in);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(cloud.Requests()[0].body,
            "Action=CreateVolume&Version=2016-11-15&AvailabilityZone=us-east-1a&Encrypted=false&Iops=0&Size=10&"
            "VolumeType=standard");
  EXPECT_EQ(created->VolumeId, "vol-4d826724");
  // The call returns while the volume is still being made, so the state has to be read again
  // before the volume can be attached.
  EXPECT_EQ(created->State, "creating");
  EXPECT_EQ(created->Size, 10);
}

}  // namespace
}  // namespace dravik::clients::aws
