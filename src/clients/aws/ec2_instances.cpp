/*
 * Maps typed EC2 instance operations to query parameters and their XML answers back to structs.
 * Each operation fills a Params, passes it to Ec2Client::Call and returns the call's error
 * unchanged, or reads the document. Launches and descriptions share ReadReservation and
 * ReadInstance, so an instance looks the same from either. The operations keep no state, and
 * paging is left to the caller through NextToken.
 */
#include "clients/aws/ec2_instances.h"

namespace dravik::clients::aws {

namespace {

// Keeps absent and empty apart: a missing element gives nullopt, a present but empty one an empty
// string.
std::optional<std::string> OptText(const httpc::XmlNode& n, std::string_view name) {
  httpc::XmlNode c = n.Child(name);
  if (!c) return std::nullopt;
  return c.Text();
}

// The code is stored as sent, so callers should pass it through InstanceStateCode before
// comparing. A code of 0 means pending but also stands for an absent one; the name helps tell them
// apart.
InstanceState ReadState(const httpc::XmlNode& n) { return InstanceState{n.Int("code"), n.Text("name")}; }

}  // namespace

// Example: 272 is 0x110, and its low byte 0x10 gives 16, running.
std::int64_t InstanceStateCode(std::int64_t code) { return code & 0xFF; }

Instance ReadInstance(const httpc::XmlNode& item) {
  Instance in;
  in.InstanceId = item.Text("instanceId");
  in.ImageId = item.Text("imageId");
  in.InstanceType = item.Text("instanceType");
  in.KeyName = item.Text("keyName");
  in.ClientToken = item.Text("clientToken");
  in.State = ReadState(item.Child("instanceState"));
  in.AvailabilityZone = item.Child("placement").Text("availabilityZone");
  in.VpcId = item.Text("vpcId");
  in.SubnetId = item.Text("subnetId");
  in.PrivateIpAddress = OptText(item, "privateIpAddress");
  in.PrivateDnsName = OptText(item, "privateDnsName");
  // The public address and name arrive as plain ipAddress and dnsName, unlike the private pair,
  // whose elements say "private".
  in.PublicIpAddress = OptText(item, "ipAddress");
  in.PublicDnsName = OptText(item, "dnsName");
  for (const httpc::XmlNode& g : item.Items("groupSet"))
    in.SecurityGroups.push_back(GroupIdentifier{g.Text("groupId"), g.Text("groupName")});
  for (const httpc::XmlNode& ni : item.Items("networkInterfaceSet")) {
    InstanceNetworkInterface nic;
    nic.NetworkInterfaceId = ni.Text("networkInterfaceId");
    nic.SubnetId = ni.Text("subnetId");
    nic.VpcId = ni.Text("vpcId");
    nic.PrivateIpAddress = OptText(ni, "privateIpAddress");
    nic.PrivateDnsName = OptText(ni, "privateDnsName");
    in.NetworkInterfaces.push_back(std::move(nic));
  }
  for (const httpc::XmlNode& b : item.Items("blockDeviceMapping")) {
    httpc::XmlNode ebs = b.Child("ebs");
    in.BlockDeviceMappings.push_back(
        InstanceBlockDeviceMapping{b.Text("deviceName"), ebs.Text("volumeId"), ebs.Bool("deleteOnTermination")});
  }
  in.Tags = ReadTags(item);
  return in;
}

namespace {

// Takes any node with the reservation's fields directly below it: the root of a RunInstances
// answer or one item of a reservationSet.
Reservation ReadReservation(const httpc::XmlNode& n) {
  Reservation r;
  r.ReservationId = n.Text("reservationId");
  r.OwnerId = n.Text("ownerId");
  for (const httpc::XmlNode& item : n.Items("instancesSet")) r.Instances.push_back(ReadInstance(item));
  return r;
}

}  // namespace

// With no ClientToken given, two calls on the same input yield different tokens and so two
// separate launches. Build the parameters once per intended launch.
Params RunInstancesParams(const RunInstancesInput& in) {
  Params p;
  p.Add("ImageId", in.ImageId);
  if (in.InstanceType) p.Add("InstanceType", *in.InstanceType);
  p.AddInt("MinCount", in.MinCount);
  p.AddInt("MaxCount", in.MaxCount);
  if (!in.KeyName.empty()) p.Add("KeyName", in.KeyName);
  if (in.SubnetId) p.Add("SubnetId", *in.SubnetId);
  p.AddList("SecurityGroupId", in.SecurityGroupIds);
  for (std::size_t i = 0; i < in.BlockDeviceMappings.size(); ++i) {
    const BlockDeviceMapping& m = in.BlockDeviceMappings[i];
    // Each device has its own numbered prefix, so a size of 100 on the second one is sent as
    // BlockDeviceMapping.2.Ebs.VolumeSize=100.
    const std::string prefix = Member("BlockDeviceMapping", static_cast<int>(i + 1));
    p.Add(prefix + ".DeviceName", m.DeviceName);
    if (m.Ebs.VolumeSize) p.AddInt(prefix + ".Ebs.VolumeSize", *m.Ebs.VolumeSize);
    if (!m.Ebs.VolumeType.empty()) p.Add(prefix + ".Ebs.VolumeType", m.Ebs.VolumeType);
    // Three cases: unset sends nothing and leaves the choice to EC2, while true and false are both
    // sent. Testing the value instead of its presence would lose an explicit false.
    if (m.Ebs.DeleteOnTermination) p.AddBool(prefix + ".Ebs.DeleteOnTermination", *m.Ebs.DeleteOnTermination);
    if (m.Ebs.Iops) p.AddInt(prefix + ".Ebs.Iops", *m.Ebs.Iops);
  }
  p.AddTagSpecifications(in.TagSpecifications);
  p.Add("ClientToken", in.ClientToken.empty() ? NewClientToken() : in.ClientToken);
  return p;
}

Result<RunInstancesOutput> RunInstances(const Ec2Client& client, const RunInstancesInput& in) {
  // The parameters, token included, are made once: Call signs the same body
  // for every attempt.
  auto doc = client.Call("RunInstances", RunInstancesParams(in));
  if (!doc) return doc.error();
  // The answer's root is itself the reservation, with no reservationSet around it.
  return ReadReservation(doc->Root());
}

// Fetches one page. For the rest, call again with the returned NextToken until it comes back
// empty. Empty ids and filters send no parameter, which asks for all instances.
Result<DescribeInstancesOutput> DescribeInstances(const Ec2Client& client, const DescribeInstancesInput& in) {
  Params p;
  p.AddList("InstanceId", in.InstanceIds);
  p.AddFilters(in.Filters);
  if (in.MaxResults) p.AddInt("MaxResults", *in.MaxResults);
  if (!in.NextToken.empty()) p.Add("NextToken", in.NextToken);
  auto doc = client.Call("DescribeInstances", p);
  if (!doc) return doc.error();
  DescribeInstancesOutput out;
  for (const httpc::XmlNode& item : doc->Root().Items("reservationSet")) out.Reservations.push_back(ReadReservation(item));
  out.NextToken = doc->Root().Text("nextToken");
  return out;
}

Result<DescribeInstanceStatusOutput> DescribeInstanceStatus(const Ec2Client& client,
                                                            const DescribeInstanceStatusInput& in) {
  Params p;
  p.AddList("InstanceId", in.InstanceIds);
  p.AddFilters(in.Filters);
  // Left unset, EC2 reports only running instances; true brings in the other states too.
  if (in.IncludeAllInstances) p.AddBool("IncludeAllInstances", *in.IncludeAllInstances);
  if (!in.NextToken.empty()) p.Add("NextToken", in.NextToken);
  auto doc = client.Call("DescribeInstanceStatus", p);
  if (!doc) return doc.error();
  DescribeInstanceStatusOutput out;
  for (const httpc::XmlNode& item : doc->Root().Items("instanceStatusSet"))
    out.InstanceStatuses.push_back(
        InstanceStatus{item.Text("instanceId"), item.Text("availabilityZone"), ReadState(item.Child("instanceState"))});
  out.NextToken = doc->Root().Text("nextToken");
  return out;
}

// The ids are not checked here: an empty list still makes the call, without any InstanceId.
// Success gives each instance's state change, and shutdown may still be under way.
Result<TerminateInstancesOutput> TerminateInstances(const Ec2Client& client, const TerminateInstancesInput& in) {
  Params p;
  p.AddList("InstanceId", in.InstanceIds);
  auto doc = client.Call("TerminateInstances", p);
  if (!doc) return doc.error();
  TerminateInstancesOutput out;
  for (const httpc::XmlNode& item : doc->Root().Items("instancesSet"))
    out.TerminatingInstances.push_back(InstanceStateChange{
        item.Text("instanceId"), ReadState(item.Child("currentState")), ReadState(item.Child("previousState"))});
  return out;
}

Result<ModifyInstanceAttributeOutput> ModifyInstanceAttribute(const Ec2Client& client,
                                                              const ModifyInstanceAttributeInput& in) {
  Params p;
  p.Add("InstanceId", in.InstanceId);
  // Sends the full list, not a difference: to add one group, pass the present groups along with
  // it, or they are dropped.
  p.AddList("GroupId", in.Groups);
  auto doc = client.Call("ModifyInstanceAttribute", p);
  if (!doc) return doc.error();
  ModifyInstanceAttributeOutput out;
  // A false here is not turned into an error, so a caller has to look at Return as well as at the
  // Result.
  out.Return = doc->Root().Bool("return");
  return out;
}

}  // namespace dravik::clients::aws
