#pragma once
// VPCs: records, the service interface with one implementation per cloud
// name, and its factory.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/credentials.h"
#include "cloud/factories.h"
#include "errors/result.h"
#include "json/json.h"

namespace dravik::vpc {

// One private network. ID is the AWS VPC id, the GCE network name, the Azure
// virtual network name: the "vpc_id" of the subnet records on that cloud.
// IPV6 is only read in an AWS creation request; Tenancy is the AWS instance
// tenancy. Both are null when absent.
struct Instance {
  std::string ID;
  std::string Name;
  bool Default = false;
  std::string CIDR;
  std::optional<bool> IPV6;
  std::optional<std::string> Tenancy;

  bool operator==(const Instance&) const = default;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("id", &Instance::ID), json::F("name", &Instance::Name),
                           json::F("default", &Instance::Default), json::F("cidr", &Instance::CIDR),
                           json::F("ipv6", &Instance::IPV6), json::F("tenancy", &Instance::Tenancy));
  }
};

using CreateInput = Instance;
using CreateOutput = Instance;

struct ListInput {
  std::string Region;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("region", &ListInput::Region)); }
};

// A JSON array of VPCs; every implementation answers a list, so an empty
// result is [].
using ListOutput = std::optional<std::vector<Instance>>;

struct DeleteInput {
  std::string ID;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("id", &DeleteInput::ID)); }
};

struct DeleteOutput {
  static constexpr auto JsonFields() { return std::tuple<>(); }
};

class Vpc {
 public:
  virtual ~Vpc() = default;
  virtual Result<CreateOutput> Create(const CreateInput& in) = 0;
  virtual Result<DeleteOutput> Delete(const DeleteInput& in) = 0;
  virtual Result<ListOutput> List(const ListInput& in) = 0;
};

// The VPC service of aws, gce or az over creds. "do" fails with
// "digitalocean does not support vpc", "s3" with "generic S3 doesnt support
// vpc", any other name with "unknown cloud <name> on creating vpc instance".
Result<std::unique_ptr<Vpc>> New(std::string_view cloud, auth::CredentialsPtr creds);
const cloud::Factories<Vpc>& Implementations();

// The checks of a creation request that come before any cloud call, in order.
// aws: "VPC name cannot be empty", "cidr cannot be empty".
Status checkAwsCreate(const CreateInput& in);
// az: "VPC name cannot be empty", "CIDR cannot be empty".
Status checkAzureCreate(const CreateInput& in);
// gce: "name is required", "cidr is required".
Status checkGceCreate(const CreateInput& in);

}  // namespace dravik::vpc
