#pragma once
// EC2 operations on VPCs.

#include <optional>
#include <string>
#include <vector>

#include "clients/aws/ec2.h"

namespace dravik::clients::aws {

struct Vpc {
  std::string VpcId;
  std::string State;
  std::string CidrBlock;
  std::string DhcpOptionsId;
  std::string OwnerId;
  std::optional<std::string> InstanceTenancy;  // absent when the answer leaves it out
  bool IsDefault = false;
  std::vector<Tag> Tags;  // in the answer's order
};

// One <item> of vpcSet, or the <vpc> of a creation answer.
Vpc ReadVpc(const httpc::XmlNode& node);

struct CreateVpcInput {
  std::string CidrBlock;
  std::optional<bool> AmazonProvidedIpv6CidrBlock;  // sent when present, false as false
  std::optional<std::string> InstanceTenancy;       // sent when present
};

struct CreateVpcOutput {
  ::dravik::clients::aws::Vpc Vpc;
};

Result<CreateVpcOutput> CreateVpc(const Ec2Client& client, const CreateVpcInput& in);

struct DescribeVpcsInput {
  std::vector<std::string> VpcIds;
  std::vector<Filter> Filters;
  std::string NextToken;                // sent when not empty
  std::optional<long long> MaxResults;  // sent when present
};

// One page; NextToken is empty on the last one.
struct DescribeVpcsOutput {
  std::vector<Vpc> Vpcs;
  std::string NextToken;
};

Result<DescribeVpcsOutput> DescribeVpcs(const Ec2Client& client, const DescribeVpcsInput& in);

struct DeleteVpcInput {
  std::string VpcId;
};

struct DeleteVpcOutput {};

Result<DeleteVpcOutput> DeleteVpc(const Ec2Client& client, const DeleteVpcInput& in);

}  // namespace dravik::clients::aws
