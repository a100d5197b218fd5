#pragma once
// EC2 operations on subnets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/aws/ec2.h"

namespace dravik::clients::aws {

struct Subnet {
  std::string SubnetId;
  std::string State;
  std::string VpcId;
  std::string CidrBlock;
  std::int64_t AvailableIpAddressCount = 0;
  std::string AvailabilityZone;
  std::string AvailabilityZoneId;
  std::string OwnerId;
  bool DefaultForAz = false;
  std::optional<bool> MapPublicIpOnLaunch;  // absent when the answer leaves it out
  std::vector<Tag> Tags;                    // in the answer's order
};

// One <item> of subnetSet, or the <subnet> of a creation answer.
Subnet ReadSubnet(const httpc::XmlNode& node);

struct CreateSubnetInput {
  std::optional<std::string> VpcId;  // each sent when present, even empty
  std::optional<std::string> AvailabilityZone;
  std::optional<std::string> CidrBlock;
};

struct CreateSubnetOutput {
  ::dravik::clients::aws::Subnet Subnet;
};

Result<CreateSubnetOutput> CreateSubnet(const Ec2Client& client, const CreateSubnetInput& in);

struct DescribeSubnetsInput {
  std::vector<std::string> SubnetIds;
  std::vector<Filter> Filters;
  std::string NextToken;                // sent when not empty
  std::optional<long long> MaxResults;  // sent when present
};

// One page; NextToken is empty on the last one.
struct DescribeSubnetsOutput {
  std::vector<Subnet> Subnets;
  std::string NextToken;
};

Result<DescribeSubnetsOutput> DescribeSubnets(const Ec2Client& client, const DescribeSubnetsInput& in);

struct DeleteSubnetInput {
  std::string SubnetId;
};

struct DeleteSubnetOutput {};

Result<DeleteSubnetOutput> DeleteSubnet(const Ec2Client& client, const DeleteSubnetInput& in);

// One attribute per call, as EC2 wants it.
struct ModifySubnetAttributeInput {
  std::string SubnetId;
  std::optional<bool> MapPublicIpOnLaunch;          // MapPublicIpOnLaunch.Value
  std::optional<bool> AssignIpv6AddressOnCreation;  // AssignIpv6AddressOnCreation.Value
};

struct ModifySubnetAttributeOutput {};

Result<ModifySubnetAttributeOutput> ModifySubnetAttribute(const Ec2Client& client,
                                                          const ModifySubnetAttributeInput& in);

}  // namespace dravik::clients::aws
