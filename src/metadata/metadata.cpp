#include "metadata/metadata.h"

#include <optional>

#include "metadata/providers.h"

namespace dravik::metadata {

namespace {

// One row per provider of host discovery.
struct Provider {
  std::optional<cloud::Kind> kind;  // none: the external lookup, which is no cloud's own
  bool detects;                     // asked by Detect
  MetadataPtr (*make)();
};

template <class P>
MetadataPtr Make() {
  return std::make_unique<P>();
}

// In the order Detect asks them.
constexpr Provider kProviders[] = {
    {cloud::Kind::Aws, true, Make<AwsMetadata>},
    {cloud::Kind::Gce, true, Make<GceMetadata>},
    {cloud::Kind::DigitalOcean, true, Make<DoMetadata>},
    {cloud::Kind::Azure, true, Make<AzureMetadata>},
    {std::nullopt, true, Make<ExternalMetadata>},
    {cloud::Kind::S3, false, Make<S3Metadata>},
};

}  // namespace

Result<MetadataPtr> New(std::string_view cloud) {
  auto kind = cloud::ParseKind(cloud);
  if (!kind) return Error("unknown cloud " + std::string(cloud) + " on creating metadata instance");
  return New(*kind);
}

MetadataPtr New(cloud::Kind kind) {
  for (const Provider& p : kProviders)
    if (p.kind == kind) return p.make();
  return std::make_unique<S3Metadata>();  // every kind has its row
}

Result<GetOutput> S3Metadata::Get(const GetInput&) { return GetOutput{}; }

Result<GetOutput> Detect() {
  for (const Provider& p : kProviders) {
    if (!p.detects) continue;
    if (auto out = p.make()->Get()) return out;
  }
  return Error("couldn't detect the cloud");
}

}  // namespace dravik::metadata
