#pragma once
// EC2 volume operations: DescribeVolumes, CreateVolume.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/aws/ec2.h"

namespace dravik::clients::aws {

struct VolumeAttachment {
  std::string VolumeId;
  std::string InstanceId;
  std::string Device;
  std::string State;
  bool DeleteOnTermination = false;
};

struct Volume {
  std::string VolumeId;
  std::int64_t Size = 0;  // GiB
  std::string SnapshotId;
  std::string AvailabilityZone;
  std::string State;  // <status>: creating, available, in-use, deleting, deleted, error
  std::string VolumeType;
  std::int64_t Iops = 0;
  bool Encrypted = false;
  std::vector<VolumeAttachment> Attachments;  // in the answer's order
  std::vector<Tag> Tags;
};

struct DescribeVolumesInput {
  std::vector<std::string> VolumeIds;
  std::vector<Filter> Filters;
  std::optional<std::int64_t> MaxResults;
  std::string NextToken;
};

struct DescribeVolumesOutput {
  std::vector<Volume> Volumes;  // in the answer's order
  std::string NextToken;
};

Result<DescribeVolumesOutput> DescribeVolumes(const Ec2Client& client, const DescribeVolumesInput& in);

struct CreateVolumeInput {
  std::string AvailabilityZone;
  std::optional<bool> Encrypted;
  std::optional<std::int64_t> Iops;
  std::optional<std::int64_t> Size;
  std::string VolumeType;  // empty: not sent
};

// The new volume.
using CreateVolumeOutput = Volume;

Result<CreateVolumeOutput> CreateVolume(const Ec2Client& client, const CreateVolumeInput& in);

// The volume description of an answer (an <item> of a volumeSet, or the
// CreateVolume answer itself).
Volume ReadVolume(const httpc::XmlNode& n);

}  // namespace dravik::clients::aws
