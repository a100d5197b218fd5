#pragma once
// The machine service of "az": virtual machines of the credentials' resource
// group. A machine's id is its name.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "azureimages/azure.h"
#include "clients/azure/machines.h"
#include "cloud/azure.h"
#include "vm/vm.h"

namespace dravik::vm {

class AzureVM final : public VM {
 public:
  explicit AzureVM(std::shared_ptr<cloud::Azure> account) : account_(std::move(account)) {}

  Result<CreateOutput> Create(const CreateInput& in) override;
  Result<DeleteOutput> Delete(const DeleteInput& in) override;
  Result<GetOutput> Get(const GetInput& in) override;
  Result<ListOutput> List(const ListInput& in) override;
  Result<ListImagesOutput> ListImages(const ListImagesInput& in) override;
  Result<ListSizesOutput> ListSizes(const ListSizesInput& in) override;
  Result<ListSizesOutput> ListSizesFiltered(const ListSizesInput& in, const InstanceType& type,
                                            MemoryInMB memory) override;
  Result<StatusOutput> Status(const StatusInput& in) override;

  cloud::Azure& Account() { return *account_; }

 private:
  // Every virtual machine of the resource group, all pages (a failed later
  // page ends the listing with a warning).
  Result<std::vector<clients::azure::machines::VirtualMachine>> getList();
  Instance record(const clients::azure::machines::VirtualMachine& vm);

  // Each cache is filled at most once, by the first call that needs it; only
  // that call sees the fill's error.
  dravik::Status fetchSizes(const InstanceType& type, MemoryInMB memory);
  const std::map<std::string, std::string>& getSizesMap();
  std::string getRegion(const std::string& location);
  Result<const std::map<std::string, std::vector<std::string>>*> getFirewallsMap();

  // One machine: its public IP, interface and virtual machine.
  dravik::Status createVM(const std::string& name, const std::string& subnetID, const images::azure::ImageData& image, const CreateInput& in);
  Result<std::string> createNetwork(const std::string& name, const std::string& subnetID, bool usePrivateNetwork);
  // The two clean-ups after a machine's deletion: its disk; its interface,
  // then the public IP that the interface used.
  dravik::Status deleteDisk(const std::string& name);
  dravik::Status deleteNetworkAndIP(const std::string& name);

  std::shared_ptr<cloud::Azure> account_;

  std::once_flag sizesOnce_;
  std::map<std::string, std::string> sizesMap_;
  std::vector<std::string> sizesList_;

  std::once_flag regionsOnce_;
  std::map<std::string, std::string> regionsMap_;

  std::once_flag firewallsOnce_;
  std::map<std::string, std::vector<std::string>> firewallsMap_;
};

}  // namespace dravik::vm
