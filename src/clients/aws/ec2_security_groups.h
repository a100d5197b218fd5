#pragma once
// EC2 operations on security groups and their IP permissions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/aws/ec2.h"

namespace dravik::clients::aws {

struct IpRange {
  std::string CidrIp;
  std::string Description;
};

struct Ipv6Range {
  std::string CidrIpv6;
  std::string Description;
};

// A security group named in a permission (EC2's wire name for the list is
// "Groups").
struct UserIdGroupPair {
  std::string GroupId;
  std::string GroupName;
  std::string UserId;
  std::string VpcId;
  std::string Description;
};

struct PrefixListId {
  std::string PrefixListId;
  std::string Description;
};

// One IP permission. Ports are absent for the protocol "-1" and are then
// neither sent nor read.
struct IpPermission {
  std::string IpProtocol;
  std::optional<std::int64_t> FromPort;
  std::optional<std::int64_t> ToPort;
  std::vector<IpRange> IpRanges;
  std::vector<Ipv6Range> Ipv6Ranges;
  std::vector<UserIdGroupPair> UserIdGroupPairs;
  std::vector<PrefixListId> PrefixListIds;
};

struct SecurityGroup {
  std::string GroupId;
  std::string GroupName;
  std::string Description;
  std::string VpcId;
  std::string OwnerId;
  std::vector<IpPermission> IpPermissions;        // ingress, in the answer's order
  std::vector<IpPermission> IpPermissionsEgress;  // egress, in the answer's order
  std::vector<Tag> Tags;
};

// The IpPermissions.N... parameters of an authorisation or revocation.
void AddIpPermissions(Params& p, const std::vector<IpPermission>& perms, std::string_view prefix = "IpPermissions");

// One <item> of an ipPermissions or ipPermissionsEgress list.
IpPermission ReadIpPermission(const httpc::XmlNode& item);
// One <item> of securityGroupInfo.
SecurityGroup ReadSecurityGroup(const httpc::XmlNode& item);

struct CreateSecurityGroupInput {
  std::string GroupName;
  std::string Description;           // sent as GroupDescription
  std::optional<std::string> VpcId;  // sent when present, even empty
};

struct CreateSecurityGroupOutput {
  std::string GroupId;
};

Result<CreateSecurityGroupOutput> CreateSecurityGroup(const Ec2Client& client, const CreateSecurityGroupInput& in);

struct DescribeSecurityGroupsInput {
  std::vector<std::string> GroupIds;
  std::vector<std::string> GroupNames;
  std::vector<Filter> Filters;
  std::string NextToken;                // sent when not empty
  std::optional<long long> MaxResults;  // sent when present
};

// One page; NextToken is empty on the last one.
struct DescribeSecurityGroupsOutput {
  std::vector<SecurityGroup> SecurityGroups;
  std::string NextToken;
};

Result<DescribeSecurityGroupsOutput> DescribeSecurityGroups(const Ec2Client& client,
                                                            const DescribeSecurityGroupsInput& in);

struct DeleteSecurityGroupInput {
  std::string GroupId;
};

struct DeleteSecurityGroupOutput {};

Result<DeleteSecurityGroupOutput> DeleteSecurityGroup(const Ec2Client& client, const DeleteSecurityGroupInput& in);

// The input of the four permission changes: the group by id and the
// permissions to add or remove.
struct SecurityGroupPermissionsInput {
  std::string GroupId;
  std::vector<IpPermission> IpPermissions;
};

using AuthorizeSecurityGroupIngressInput = SecurityGroupPermissionsInput;
using AuthorizeSecurityGroupEgressInput = SecurityGroupPermissionsInput;
using RevokeSecurityGroupIngressInput = SecurityGroupPermissionsInput;
using RevokeSecurityGroupEgressInput = SecurityGroupPermissionsInput;

struct SecurityGroupPermissionsOutput {
  bool Return = false;
};

using AuthorizeSecurityGroupIngressOutput = SecurityGroupPermissionsOutput;
using AuthorizeSecurityGroupEgressOutput = SecurityGroupPermissionsOutput;
using RevokeSecurityGroupIngressOutput = SecurityGroupPermissionsOutput;
using RevokeSecurityGroupEgressOutput = SecurityGroupPermissionsOutput;

Result<AuthorizeSecurityGroupIngressOutput> AuthorizeSecurityGroupIngress(const Ec2Client& client,
                                                                          const AuthorizeSecurityGroupIngressInput& in);
Result<AuthorizeSecurityGroupEgressOutput> AuthorizeSecurityGroupEgress(const Ec2Client& client,
                                                                        const AuthorizeSecurityGroupEgressInput& in);
Result<RevokeSecurityGroupIngressOutput> RevokeSecurityGroupIngress(const Ec2Client& client,
                                                                    const RevokeSecurityGroupIngressInput& in);
Result<RevokeSecurityGroupEgressOutput> RevokeSecurityGroupEgress(const Ec2Client& client,
                                                                  const RevokeSecurityGroupEgressInput& in);

}  // namespace dravik::clients::aws
