#pragma once
// The machine service of "gce": Compute Engine instances of the credentials'
// project. A machine's "region" is its zone.

#include <memory>

#include <string>

#include "clients/gce/instances.h"
#include "cloud/gce.h"
#include "vm/vm.h"

namespace dravik::vm {

// One machine's outcome in a creation.
struct createResult;

class GceVM final : public VM {
 public:
  explicit GceVM(std::shared_ptr<cloud::Gce> account) : account_(std::move(account)) {}

  Result<CreateOutput> Create(const CreateInput& in) override;
  Result<DeleteOutput> Delete(const DeleteInput& in) override;
  Result<GetOutput> Get(const GetInput& in) override;
  Result<ListOutput> List(const ListInput& in) override;
  Result<ListImagesOutput> ListImages(const ListImagesInput& in) override;
  Result<ListSizesOutput> ListSizes(const ListSizesInput& in) override;
  Result<ListSizesOutput> ListSizesFiltered(const ListSizesInput& in, const InstanceType& type,
                                            MemoryInMB memory) override;
  Result<StatusOutput> Status(const StatusInput& in) override;

  cloud::Gce& Account() { return *account_; }

 private:
  // The instance definition of one machine of the request.
  Result<clients::gce::Instance> createGceInstanceFromInput(const std::string& name, const CreateInput& in);
  // One machine's task of a creation.
  createResult createVM(const std::string& name, const CreateInput& in);

  std::shared_ptr<cloud::Gce> account_;
};

// The source image URL of a disk URL, from the process-wide cache or, on a
// miss, from the project's disks (which refill the cache); "" when the disk
// is not known.
Result<std::string> getDiskImage(cloud::Gce& account, const std::string& diskURL);

}  // namespace dravik::vm
