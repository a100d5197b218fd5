#pragma once
// EC2 instance operations: RunInstances, DescribeInstances,
// DescribeInstanceStatus, TerminateInstances.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/aws/ec2.h"

namespace dravik::clients::aws {

// An instance state as EC2 reports it. EC2 documents the high byte of the
// code as internal; InstanceStateCode gives the low byte, the state itself.
struct InstanceState {
  std::int64_t Code = 0;  // as sent (0 when absent)
  std::string Name;       // "pending", "running", ...
};

// The low byte of an instance state code: 0 pending, 16 running, 32
// shutting-down, 48 terminated, 64 stopping, 80 stopped.
std::int64_t InstanceStateCode(std::int64_t code);

struct GroupIdentifier {
  std::string GroupId;
  std::string GroupName;
};

// Values that an answer may leave out are optional where their presence
// matters to a caller (addresses and DNS names).
struct InstanceNetworkInterface {
  std::string NetworkInterfaceId;
  std::string SubnetId;
  std::string VpcId;
  std::optional<std::string> PrivateIpAddress;
  std::optional<std::string> PrivateDnsName;
};

struct InstanceBlockDeviceMapping {
  std::string DeviceName;
  std::string VolumeId;
  bool DeleteOnTermination = false;
};

struct Instance {
  std::string InstanceId;
  std::string ImageId;
  std::string InstanceType;
  std::string KeyName;
  std::string ClientToken;
  InstanceState State;
  std::string AvailabilityZone;  // placement
  std::string VpcId;
  std::string SubnetId;
  std::optional<std::string> PrivateIpAddress;
  std::optional<std::string> PrivateDnsName;
  std::optional<std::string> PublicIpAddress;  // <ipAddress>
  std::optional<std::string> PublicDnsName;    // <dnsName>
  std::vector<GroupIdentifier> SecurityGroups;  // in the answer's order
  std::vector<InstanceNetworkInterface> NetworkInterfaces;
  std::vector<InstanceBlockDeviceMapping> BlockDeviceMappings;
  std::vector<Tag> Tags;
};

struct Reservation {
  std::string ReservationId;
  std::string OwnerId;
  std::vector<Instance> Instances;
};

// The EBS part of a block-device mapping of a new instance. Unset values are
// not sent.
struct EbsBlockDevice {
  std::optional<std::int64_t> VolumeSize;  // GiB
  std::string VolumeType;                  // "gp2", "io1", "standard"; empty: not sent
  std::optional<bool> DeleteOnTermination;
  std::optional<std::int64_t> Iops;
};

struct BlockDeviceMapping {
  std::string DeviceName;
  EbsBlockDevice Ebs;
};

struct RunInstancesInput {
  std::string ImageId;
  std::optional<std::string> InstanceType;  // sent when set, also when empty
  std::int64_t MinCount = 1;
  std::int64_t MaxCount = 1;
  std::string KeyName;                // empty: not sent
  std::optional<std::string> SubnetId;  // sent when set, also when empty
  std::vector<std::string> SecurityGroupIds;
  std::vector<BlockDeviceMapping> BlockDeviceMappings;
  std::vector<TagSpecification> TagSpecifications;
  // Makes the launch idempotent: every attempt of one call sends the same
  // token, so a retried launch that EC2 had already served is answered with
  // the first launch, not made again. Empty: RunInstances makes one.
  std::string ClientToken;
};

// The reservation of the launched instances.
using RunInstancesOutput = Reservation;

// The parameters of a RunInstances call, in the order they are sent.
Params RunInstancesParams(const RunInstancesInput& in);

Result<RunInstancesOutput> RunInstances(const Ec2Client& client, const RunInstancesInput& in);

struct DescribeInstancesInput {
  std::vector<std::string> InstanceIds;
  std::vector<Filter> Filters;
  std::optional<std::int64_t> MaxResults;
  std::string NextToken;
};

struct DescribeInstancesOutput {
  std::vector<Reservation> Reservations;  // in the answer's order
  std::string NextToken;                  // empty on the last page
};

Result<DescribeInstancesOutput> DescribeInstances(const Ec2Client& client, const DescribeInstancesInput& in);

struct DescribeInstanceStatusInput {
  std::vector<std::string> InstanceIds;
  std::vector<Filter> Filters;
  std::optional<bool> IncludeAllInstances;
  std::string NextToken;
};

struct InstanceStatus {
  std::string InstanceId;
  std::string AvailabilityZone;
  InstanceState State;
};

struct DescribeInstanceStatusOutput {
  std::vector<InstanceStatus> InstanceStatuses;  // in the answer's order
  std::string NextToken;
};

Result<DescribeInstanceStatusOutput> DescribeInstanceStatus(const Ec2Client& client,
                                                            const DescribeInstanceStatusInput& in);

struct TerminateInstancesInput {
  std::vector<std::string> InstanceIds;
};

struct InstanceStateChange {
  std::string InstanceId;
  InstanceState CurrentState;
  InstanceState PreviousState;
};

struct TerminateInstancesOutput {
  std::vector<InstanceStateChange> TerminatingInstances;
};

Result<TerminateInstancesOutput> TerminateInstances(const Ec2Client& client, const TerminateInstancesInput& in);

// ModifyInstanceAttribute with GroupId.N: the instance's security groups
// become exactly Groups (its VPC's groups; at least one).
struct ModifyInstanceAttributeInput {
  std::string InstanceId;
  std::vector<std::string> Groups;
};

struct ModifyInstanceAttributeOutput {
  bool Return = false;
};

Result<ModifyInstanceAttributeOutput> ModifyInstanceAttribute(const Ec2Client& client,
                                                              const ModifyInstanceAttributeInput& in);

// The instance description of an answer (an <item> of an instancesSet).
Instance ReadInstance(const httpc::XmlNode& item);

}  // namespace dravik::clients::aws
