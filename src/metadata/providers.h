#pragma once
// The providers of host discovery: one per cloud's instance-metadata service
// and the external lookup over address-echo services. Every request of a
// cloud provider is bounded by 1 second; the external lookup by 5 seconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "metadata/metadata.h"

namespace dravik::metadata {

// --- documents ----------------------------------------------------------------

struct GceAccessConfig {
  std::string ExternalIP;
  bool operator==(const GceAccessConfig&) const = default;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("externalIp", &GceAccessConfig::ExternalIP)); }
};

struct GceNetworkInterface {
  std::optional<std::vector<GceAccessConfig>> AccessConfigs;
  std::string IP;
  std::string Network;
  std::string SubnetMask;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("accessConfigs", &GceNetworkInterface::AccessConfigs),
                           json::F("ip", &GceNetworkInterface::IP), json::F("network", &GceNetworkInterface::Network),
                           json::F("subnetmask", &GceNetworkInterface::SubnetMask));
  }
};

struct GceDocument {
  std::uint64_t ID = 0;
  std::string Image;
  std::optional<std::vector<GceNetworkInterface>> NetworkInterfaces;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("id", &GceDocument::ID), json::F("image", &GceDocument::Image),
                           json::F("networkInterfaces", &GceDocument::NetworkInterfaces));
  }
};

struct DoAddress {
  std::string IPAddress;
  std::string Netmask;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("ip_address", &DoAddress::IPAddress), json::F("netmask", &DoAddress::Netmask));
  }
};

// An address entry: {"ipv4": {"ip_address", "netmask"}}.
struct IPV4 {
  DoAddress V4;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("ipv4", &IPV4::V4)); }
};

struct DoInterfaces {
  std::optional<std::vector<IPV4>> Public;
  std::optional<std::vector<IPV4>> Private;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("public", &DoInterfaces::Public), json::F("private", &DoInterfaces::Private));
  }
};

struct DoDocument {
  std::uint64_t DropletID = 0;
  DoInterfaces Interfaces;
  IPV4 FloatingIP;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("droplet_id", &DoDocument::DropletID),
                           json::F("interfaces", &DoDocument::Interfaces),
                           json::F("floating_ip", &DoDocument::FloatingIP));
  }
};

struct AzureCompute {
  std::string Name;
  std::string Offer;
  std::string Sku;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("name", &AzureCompute::Name), json::F("offer", &AzureCompute::Offer),
                           json::F("sku", &AzureCompute::Sku));
  }
};

struct AzureIPAddress {
  std::string PrivateIPAddress;
  std::string PublicIPAddress;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("privateIpAddress", &AzureIPAddress::PrivateIPAddress),
                           json::F("publicIpAddress", &AzureIPAddress::PublicIPAddress));
  }
};

struct AzureSubnet {
  std::string Address;
  std::string Prefix;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("address", &AzureSubnet::Address), json::F("prefix", &AzureSubnet::Prefix));
  }
};

struct AzureIPv4 {
  std::optional<std::vector<AzureIPAddress>> IPAddress;
  std::optional<std::vector<AzureSubnet>> Subnet;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("ipAddress", &AzureIPv4::IPAddress), json::F("subnet", &AzureIPv4::Subnet));
  }
};

struct AzureInterface {
  AzureIPv4 IPv4;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("ipv4", &AzureInterface::IPv4)); }
};

struct AzureNetwork {
  std::optional<std::vector<AzureInterface>> Interface;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("interface", &AzureNetwork::Interface)); }
};

struct AzureDocument {
  AzureCompute Compute;
  AzureNetwork Network;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::F("compute", &AzureDocument::Compute), json::F("network", &AzureDocument::Network));
  }
};

// The AWS metadata keys read, each the whole text of one key.
struct AwsValues {
  std::string AmiID, InstanceID, LocalIPv4, PublicIPv4, Mac, SubnetID, VpcID, VpcCidrBlocks;
};

// --- conversions (no I/O) -------------------------------------------------------

GetOutput FromAws(const AwsValues& v);
GetOutput FromGce(const GceDocument& d);
GetOutput FromDo(const DoDocument& d);
GetOutput FromAzure(const AzureDocument& d);
// The record of an address found by the external lookup.
GetOutput FromExternal(const std::string& address);

// --- providers ------------------------------------------------------------------

// AWS_EC2_METADATA_SERVICE_ENDPOINT, else http://169.254.169.254. Asks for a
// session token first (the token-protected form of the service); only when
// the service refuses the token request as unsupported (403, 404, 405) are
// the keys read without one.
class AwsMetadata : public Metadata {
 public:
  AwsMetadata();
  explicit AwsMetadata(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  Result<GetOutput> Get(const GetInput& in = {}) override;

 private:
  Result<std::string> Read(const std::string& key, const std::optional<std::string>& token) const;
  std::string endpoint_;
};

// GCE_METADATA_HOST (host[:port]), else metadata.google.internal.
class GceMetadata : public Metadata {
 public:
  GceMetadata();
  explicit GceMetadata(std::string base_url) : base_(std::move(base_url)) {}
  Result<GetOutput> Get(const GetInput& in = {}) override;

 private:
  std::string base_;
};

// DIGITALOCEAN_METADATA_URL, else http://169.254.169.254.
class DoMetadata : public Metadata {
 public:
  DoMetadata();
  explicit DoMetadata(std::string base_url) : base_(std::move(base_url)) {}
  Result<GetOutput> Get(const GetInput& in = {}) override;

 private:
  std::string base_;
};

// AZURE_IMDS_ENDPOINT, else http://169.254.169.254.
class AzureMetadata : public Metadata {
 public:
  AzureMetadata();
  explicit AzureMetadata(std::string base_url) : base_(std::move(base_url)) {}
  Result<GetOutput> Get(const GetInput& in = {}) override;

 private:
  std::string base_;
};

// Four address-echo services asked at once (DRAVIK_EXTERNAL_IP_URLS,
// comma-separated, else four public services); the first IPv4 address any
// of them answers within the limit is the host's public address.
class ExternalMetadata : public Metadata {
 public:
  ExternalMetadata();
  explicit ExternalMetadata(std::vector<std::string> urls,
                            std::chrono::milliseconds limit = std::chrono::seconds(5))
      : urls_(std::move(urls)), limit_(limit) {}
  Result<GetOutput> Get(const GetInput& in = {}) override;

  static std::vector<std::string> DefaultUrls();

 private:
  std::vector<std::string> urls_;
  std::chrono::milliseconds limit_;
};

}  // namespace dravik::metadata
