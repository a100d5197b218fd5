#include "vm/gce.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/path.h"
#include "context/context.h"
#include "log/log.h"
#include "tasks/tasks.h"
#include "text/strconv.h"
#include "vm/gce_records.h"
#include "images/catalogue.h"
#include "vm/os_users.h"
#include "volume/gce.h"

namespace dravik::vm {

namespace {

namespace api = clients::gce;

// One zoneOperations.wait answers after about two minutes whether or not the
// operation is done; a creation waits again until it is, within this bound.
constexpr auto kCreateBound = std::chrono::minutes(10);
// A wait that answers at once with the operation still running is not asked
// again sooner than this.
constexpr auto kWaitPause = std::chrono::milliseconds(500);

// The disk-to-image cache of the process: disk self link to source image URL.
struct DiskImageCache {
  std::shared_mutex mu;
  std::map<std::string, std::string> images;
};

DiskImageCache& diskImageCache() {
  static DiskImageCache cache;
  return cache;
}

Error notFound(std::string_view id) { return Error("Instance with ID " + std::string(id) + " not found", 404); }

// Waits until the insert operation of machine `name` is done, until deadline.
// zone: where the insert went (the operation's own zone wins).
Result<api::Operation> awaitInsert(const api::Compute& client, const std::string& project, const std::string& zone,
                                   const std::string& name, api::Operation op,
                                   std::chrono::steady_clock::time_point deadline) {
  while (op.Status != "DONE") {
    if (std::chrono::steady_clock::now() >= deadline)
      return Error("creating instance " + name + ": operation " + op.Name + " is still " + op.Status + " after " +
                   std::to_string(kCreateBound.count()) + " minutes");
    const auto asked = std::chrono::steady_clock::now();
    auto waited = api::ZoneOperationsWait(client, project, op.Zone.empty() ? zone : cloud::LastPathElement(op.Zone),
                                          op.Name);
    if (!waited) return waited.error();
    op = std::move(*waited);
    if (op.Status != "DONE" && std::chrono::steady_clock::now() - asked < kWaitPause)
      std::this_thread::sleep_for(kWaitPause);
  }
  return op;
}

}  // namespace

// One machine's outcome, returned by its task to Create.
struct createResult {
  api::Instance Definition;
  Instance Record;
  std::optional<Error> Err;
  // The insert went out but its wait was cut because the request ended: the
  // machine is on its way, and the roll-back waits for it before removing it.
  std::optional<api::Operation> Cut;
};

Result<std::string> getDiskImage(cloud::Gce& account, const std::string& diskURL) {
  auto& cache = diskImageCache();
  {
    std::shared_lock lock(cache.mu);
    if (auto it = cache.images.find(diskURL); it != cache.images.end()) return it->second;
  }
  auto client = account.GetComputeClient();
  if (!client) return client.error();
  auto disks = client->DisksAggregatedList(account.ProjectID());
  if (!disks) return disks.error();
  std::unique_lock lock(cache.mu);
  for (const auto& [scope, list] : disks->Items)
    for (const auto& d : list.Disks) cache.images[d.SelfLink] = d.SourceImage;
  if (auto it = cache.images.find(diskURL); it != cache.images.end()) return it->second;
  return std::string();
}

namespace {

Result<api::InstanceAggregatedList> getAggregatedList(cloud::Gce& account) {
  auto client = account.GetComputeClient();
  if (!client) return client.error();
  return api::InstancesAggregatedList(*client, account.ProjectID());
}

GceDiskImageLookup lookupFor(cloud::Gce& account) {
  return [&account](const std::string& url) { return getDiskImage(account, url); };
}

}  // namespace

Result<ListOutput> GceVM::List(const ListInput&) {
  auto list = getAggregatedList(*account_);
  if (!list) return list.error();
  std::vector<Instance> out;
  auto lookup = lookupFor(*account_);
  for (const auto& [scope, group] : list->Items)
    for (const auto& instance : group.Instances) out.push_back(fromGceInstance(instance, lookup));
  return ListOutput(std::move(out));
}

Result<GetOutput> GceVM::Get(const GetInput& in) {
  auto list = getAggregatedList(*account_);
  if (!list) return list.error();
  for (const auto& [scope, group] : list->Items)
    for (const auto& instance : group.Instances)
      if (instance.Id.String() == in.ID) return GetOutput(fromGceInstance(instance, lookupFor(*account_)));
  return notFound(in.ID);
}

Result<StatusOutput> GceVM::Status(const StatusInput& in) {
  auto list = getAggregatedList(*account_);
  if (!list) return list.error();
  StatusOutput out;
  for (const auto& [scope, group] : list->Items)
    for (const auto& instance : group.Instances)
      for (const auto& id : in.IDS)
        if (instance.Id.String() == id) out[id] = gceStatus(instance.Status);
  return out;
}

Result<DeleteOutput> GceVM::Delete(const DeleteInput& in) {
  auto client = account_->GetComputeClient();
  if (!client) return client.error();
  auto id = text::ParseUint64(in.ID);
  if (!id) return id.error();
  auto list = api::InstancesAggregatedList(*client, account_->ProjectID());
  if (!list) return list.error();
  for (const auto& [scope, group] : list->Items)
    for (const auto& instance : group.Instances)
      if (instance.Id.Value == *id) {
        auto op = api::InstancesDelete(*client, account_->ProjectID(), cloud::LastPathElement(instance.Zone),
                                       instance.Name);
        if (!op) return op.error();
        return DeleteOutput{};
      }
  return notFound(in.ID);
}

Result<ListImagesOutput> GceVM::ListImages(const ListImagesInput&) {
  return ListImagesOutput{std::vector<std::string>{"ubuntu16.04", "ubuntu18.04", "ubuntu20.04", "debian9", "debian10",
                                                   "centos7", "centos8"}};
}

// Machine types of less than 2000 MB are left out of the plain listing.
Result<ListSizesOutput> GceVM::ListSizes(const ListSizesInput& in) { return ListSizesFiltered(in, "all", 2000); }

Result<ListSizesOutput> GceVM::ListSizesFiltered(const ListSizesInput&, const InstanceType&, MemoryInMB memory) {
  auto client = account_->GetComputeClient();
  if (!client) return client.error();
  auto types = api::MachineTypesAggregatedList(*client, account_->ProjectID());
  if (!types) return types.error();
  return ListSizesOutput(gceSizeTexts(*types, memory));
}

Result<api::Instance> GceVM::createGceInstanceFromInput(const std::string& name, const CreateInput& in) {
  if (!in.Key) return Error("a key is required to create a Google Compute Engine instance");
  GceInstanceContext ctx;
  ctx.Project = account_->ProjectID();
  ctx.ClientEmail = account_->GetCredentials()->GceClientEmail;
  ctx.LoginUser = in.Key->Name;
  if (ctx.LoginUser.empty()) {
    auto user = GetOsUser("gce", in.Image);
    if (!user) return user.error();
    ctx.LoginUser = std::move(*user);
  }
  auto image = images::GetCloudImageCode("gce", in.Image, "");
  if (!image) return image.error();
  ctx.SourceImage = std::move(*image);
  if (in.Volumes && in.Volumes->size() > 1)
    return Error("Only one volume per instance currently supported for Google Compute Engine", 400);
  if (!in.Volumes || in.Volumes->empty())
    return Error("a volume is required to create a Google Compute Engine instance", 400);
  volume::GceVolume volumes(account_);
  for (const auto& d : volumes.CreateGceDisks(in.Region, ctx.SourceImage, *in.Volumes)) {
    api::AttachedDisk disk;
    disk.Type = d.Type;
    disk.Mode = d.Mode;
    disk.Boot = d.Boot;
    disk.AutoDelete = d.AutoDelete;
    disk.DeviceName = d.DeviceName;
    if (d.InitializeParams) {
      api::AttachedDiskInitializeParams p;
      p.SourceImage = d.InitializeParams->SourceImage;
      if (auto size = text::ParseInt64(d.InitializeParams->DiskSizeGb)) p.DiskSizeGb.Value = *size;
      p.DiskType = d.InitializeParams->DiskType;
      disk.InitializeParams = std::move(p);
    }
    ctx.Disks.push_back(std::move(disk));
  }
  if (!in.SubnetID.empty()) ctx.Region = account_->GetRegionByZone(in.Region);
  return buildGceInstance(name, in, ctx);
}

createResult GceVM::createVM(const std::string& name, const CreateInput& in) {
  createResult result;
  auto def = createGceInstanceFromInput(name, in);
  if (!def) {
    result.Err = def.error();
    return result;
  }
  result.Definition = std::move(*def);
  result.Record = fromGceInstance(result.Definition, nullptr);

  auto client = account_->GetComputeClient();
  if (!client) {
    result.Err = client.error();
    return result;
  }
  const std::string project = account_->ProjectID();
  auto inserted = api::InstancesInsert(*client, project, in.Region, result.Definition);
  if (!inserted) {
    result.Err = inserted.error();
    return result;
  }

  // Wait until the operation is done, within the bound; its final errors
  // are gathered once.
  auto done = awaitInsert(*client, project, in.Region, name, *inserted,
                          std::chrono::steady_clock::now() + kCreateBound);
  if (!done) {
    result.Err = done.error();
    if (Context::Current().Done()) result.Cut = *inserted;
    return result;
  }
  if (auto errs = api::OperationErrors(*done); !errs.empty()) {
    result.Err = joinGceErrors(errs);
    return result;
  }
  // The record shows the machine as the insert call answered it.
  result.Definition.Id = inserted->TargetId;
  result.Definition.Status = inserted->Status;
  result.Record.ID = inserted->TargetId.String();
  result.Record.Status = gceStatus(inserted->Status);
  return result;
}

namespace {

// Removes what a failed creation made: the machines made, and those whose
// wait was cut once their insert is done (an insert that ends in errors made
// no machine). The deletions are not awaited; a failed one does not stop the
// others, and the last failure is the answer's.
std::optional<Error> rollBack(const api::Compute& client, const std::string& project, const std::string& zone,
                              const std::vector<Instance>& made,
                              const std::vector<std::pair<std::string, api::Operation>>& cut) {
  std::optional<Error> deleteErr;
  auto remove = [&](const std::string& where, const std::string& name) {
    auto op = api::InstancesDelete(client, project, where, name);
    if (!op) {
      log::Errorf("rolling back GCE instance {} failed: {}", name, op.error().Message());
      deleteErr = op.error();
    }
  };
  for (const auto& record : made) remove(record.Region, record.Name);
  for (const auto& [name, insert] : cut) {
    auto done = awaitInsert(client, project, zone, name, insert, std::chrono::steady_clock::now() + kCreateBound);
    if (!done) {
      log::Errorf("rolling back GCE instance {} failed: {}", name, done.error().Message());
      deleteErr = done.error();
    } else if (api::OperationErrors(*done).empty()) {
      remove(zone, name);
    }
  }
  return deleteErr;
}

}  // namespace

Result<CreateOutput> GceVM::Create(const CreateInput& in) {
  if (in.Region.empty()) return Error("region is required", 400);
  auto client = account_->GetComputeClient();
  if (!client) return client.error();

  // One task per machine, under the request's context; the results are taken
  // in the order the tasks end, and a later failure replaces an earlier one.
  std::vector<createResult> results(in.Names.size());
  auto outcomes = tasks::RunInEndOrder(
      in.Names.size(),
      [&](std::size_t i) -> dravik::Status {
        results[i] = createVM(in.Names[i], in);
        return OK();
      },
      {.start_when_ended = true});
  std::vector<Instance> out;
  std::vector<std::pair<std::string, api::Operation>> cut;
  std::optional<Error> createErr;
  for (auto& [i, st] : outcomes) {
    createResult& r = results[i];
    if (!st) r.Err = st.error();  // the task ended in an exception
    if (r.Err) {
      if (r.Cut) cut.emplace_back(r.Definition.Name, std::move(*r.Cut));
      createErr = std::move(r.Err);
    } else {
      out.push_back(std::move(r.Record));
    }
  }
  if (!createErr) return CreateOutput(std::move(out));

  // The roll-back runs to its end whether or not the caller is still there.
  Detach detached;
  auto deleteErr = rollBack(*client, account_->ProjectID(), in.Region, out, cut);
  if (!deleteErr) return *createErr;
  return Error(
      "could not create all instances. Please check the google cloud console to verify that all virtual machines "
      "were cleaned up properly: " +
      deleteErr->Message());
}

}  // namespace dravik::vm
