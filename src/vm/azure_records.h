#pragma once
// Pure pieces of the "az" machine service: name rules, disk types, state
// words, resource-id parsing, size texts, machine records joined with their
// interfaces, addresses and security groups, and the bodies of the resources
// a new machine is made of. The API reads a record needs are passed in.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "azureimages/azure.h"
#include "clients/azure/machines.h"
#include "errors/result.h"
#include "vm/vm.h"

namespace dravik::vm {

// The name rule of Azure clusters and machines; kind ("cluster" or "VM") is
// part of the messages. An empty name is accepted only for a cluster.
Status ValidateAzureName(std::string_view name, std::string_view kind);

// "ssd" gives "Premium_LRS", any other type "Standard_LRS".
std::string getAzureDiskType(std::string_view type);

// Provisioning state to state word: "Creating", "Updating" pending,
// "Succeeded" running, anything else unknown.
std::string azureStatus(std::string_view provisioningState);

// The resource group and interface name of a network-interface id (two empty
// texts, and an error line, when it has 8 parts or fewer).
std::pair<std::string, std::string> GetAzureRGAndInterfaceName(std::string_view id);
// The virtual network's name and the service's subnet identifier
// ("<network> - <subnet>") of a subnet id (two empty texts, and an error
// line, when it has 10 parts or fewer).
std::pair<std::string, std::string> GetVPCAndSubnetNames(std::string_view id);

// The sizes a size listing takes: every size for the type "" or "all", the
// sizes whose name contains "s_" or ends in "s" for "standard", none for any
// other type; with at least that memory (every size for 0). In list order.
std::vector<std::pair<std::string, std::string>> azureSizeTexts(
    const std::vector<clients::azure::machines::VirtualMachineSize>& sizes, std::string_view type, MemoryInMB memory);

// The reads that complete a machine record.
struct AzureRecordReads {
  std::function<Result<clients::azure::machines::Interface>(const std::string& group, const std::string& name)>
      GetInterface;
  std::function<Result<clients::azure::machines::PublicIPAddress>(const std::string& group, const std::string& name)>
      GetPublicIP;
  // Subnet id to the ids of the security groups attached to it.
  const std::map<std::string, std::vector<std::string>>* Firewalls = nullptr;
};

// Adds vpc, subnet, firewalls and addresses of the machine's interfaces to a
// record (nothing when the profile lists no interface). Firewall names are
// kept only when they begin with "k3v-fw-".
void fillInstanceNetwork(Instance& record, const clients::azure::machines::NetworkProfile& profile,
                         const AzureRecordReads& reads);

// The record of a machine: sizes maps a size name to its display text,
// region the location's display name (empty: the location itself).
Instance fromAzureInstance(const clients::azure::machines::VirtualMachine& vm,
                           const std::map<std::string, std::string>& sizes, const std::string& region,
                           const AzureRecordReads* reads);

// The names of the resources of machine N.
inline std::string azurePublicIPName(std::string_view n) { return std::string(n) + "-pip"; }
inline std::string azureInterfaceName(std::string_view n) { return std::string(n) + "-iface"; }
inline std::string azureIPConfigName(std::string_view n) { return std::string(n) + "-icfg"; }
inline std::string azureDiskName(std::string_view n) { return std::string(n) + "-disk"; }

// "/subscriptions/<s>/resourceGroups/<g>/providers/Microsoft.Network/<type>/<name>"
std::string azureNetworkID(std::string_view subscription, std::string_view group, std::string_view type,
                           std::string_view name);

// The bodies of a new machine's public IP, interface and virtual machine.
clients::azure::machines::PublicIPAddress azurePublicIPBody(const std::string& location);
clients::azure::machines::Interface azureInterfaceBody(const std::string& name, const std::string& location,
                                                       const std::string& subnetID, const std::string& publicIPID);
clients::azure::machines::VirtualMachine toAzureInstance(const std::string& name, const images::azure::ImageData& image,
                                                         const std::string& interfaceID, const CreateInput& in,
                                                         const std::string& location);

// Error texts each followed by two line feeds, in order.
std::string joinAzureErrors(const std::vector<std::string>& texts);

}  // namespace dravik::vm
