/*
 * Turns a distribution name into the newest marketplace image for it. GetLatestImageByDistro finds
 * the fixed table entry, lists that image's versions at the account's location and hands both to
 * ChooseLatestImage, which makes no call itself. The order of versions rests on VersionLess, which
 * walks two names part by part. The table is only read; results are built in fresh ImageData
 * values.
 */
#include "azureimages/azure.h"

#include "clients/azure/compute.h"
#include "cloud/azure.h"

namespace dravik::images::azure {

namespace {

// Built during static initialisation, before main runs.
const std::map<std::string, ImageData> kImages = {
    {"centos7", {"OpenLogic", "CentOS", "7.5", "", std::nullopt}},
    {"centos8", {"OpenLogic", "CentOS", "8_3", "", std::nullopt}},
    {"debian9", {"credativ", "Debian", "9", "", std::nullopt}},
    {"debian10", {"Debian", "debian-10", "10", "", std::nullopt}},
    {"ubuntu16.04", {"Canonical", "UbuntuServer", "16.04-LTS", "", std::nullopt}},
    {"ubuntu18.04", {"Canonical", "UbuntuServer", "18.04-LTS", "", std::nullopt}},
    {"ubuntu20.04", {"Canonical", "0001-com-ubuntu-server-focal", "20_04-lts", "", std::nullopt}},
};

// An empty part counts as text, so ComparePart places it before a non-empty one.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// -1, 0, 1 for one dot-separated part.
int ComparePart(std::string_view a, std::string_view b) {
  if (AllDigits(a) && AllDigits(b)) {
    // Numeric value without converting: drop leading zeros, longer is larger.
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // With zeros gone, length decides first and equal lengths compare correctly as text, so no
    // number can overflow: "010" becomes "10" and beats "9". The last digit always stays, so "000"
    // equals "0".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

const std::map<std::string, ImageData>& Images() { return kImages; }

Result<ImageData> FindImage(std::string_view distro) {
  // The map has no look-up by string_view, hence the temporary string. The match is exact, case
  // included.
  auto it = kImages.find(std::string(distro));
  if (it == kImages.end()) return Error("unknown distro on getting Azure image: " + std::string(distro), 400);
  return it->second;
}

bool VersionLess(std::string_view a, std::string_view b) {
  for (;;) {
    auto da = a.find('.');
    auto db = b.find('.');
    // The first differing part decides. For 7.5.9 against 7.5.10 two parts tie, then "9" is
    // shorter than "10", so the answer is true. On the last part the npos length takes the rest of
    // the name.
    if (int c = ComparePart(a.substr(0, da), b.substr(0, db)); c != 0) return c < 0;
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == std::string_view::npos && db != std::string_view::npos;  // fewer parts: older
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

std::optional<ImageVersion> LatestVersion(const std::vector<ImageVersion>& versions) {
  if (versions.empty()) return std::nullopt;
  // Points into the caller's vector, so only the winner is copied. The strict comparison keeps the
  // earlier of two equal names, such as 7.5 and 7.05.
  const ImageVersion* best = &versions.front();
  for (const auto& v : versions)
    if (VersionLess(best->Name, v.Name)) best = &v;
  return *best;
}

Result<ImageData> ChooseLatestImage(std::string_view distro, const ImageData& entry,
                                    const Result<std::vector<ImageVersion>>& listed) {
  if (!listed)
    return Error("failed to fetch latest image for " + std::string(distro) + ": " + listed.error().Message(), 500);
  auto latest = LatestVersion(*listed);
  if (!latest) return Error("can't find latest Azure image for distro: " + std::string(distro), 404);
  ImageData out;
  out.Publisher = entry.Publisher;
  out.Offer = entry.Offer;
  out.Skus = entry.Skus;
  out.Version = latest->Name;
  out.ID = latest->ID;
  return out;
}

Result<ImageData> GetLatestImageByDistro(cloud::Azure& account, std::string_view distro) {
  auto entry = FindImage(distro);
  if (!entry) return entry.error();
  auto client = account.GetVMImagesClient();
  if (!client) return client.error();
  auto listed = (*client)->List(account.GetLocation(), entry->Publisher, entry->Offer, entry->Skus, "", 1, "name desc");
  // The error is carried over to the result type ChooseLatestImage takes, so its wording and code
  // 500 are set in one place.
  if (!listed) return ChooseLatestImage(distro, *entry, Result<std::vector<ImageVersion>>(listed.error()));
  std::vector<ImageVersion> versions;
  versions.reserve(listed->size());
  for (auto& v : *listed) versions.push_back({std::move(v.name), std::move(v.id)});
  return ChooseLatestImage(distro, *entry, versions);
}

}  // namespace dravik::images::azure
