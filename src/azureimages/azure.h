#pragma once
// The Azure marketplace image of each supported distribution, and the choice
// of its newest version among those the image listing answers.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"

namespace dravik::cloud {
class Azure;
}  // namespace dravik::cloud

namespace dravik::images::azure {

// One marketplace image.
struct ImageData {
  std::string Publisher;
  std::string Offer;
  std::string Skus;
  std::string Version;
  std::optional<std::string> ID;  // the image's resource id

  bool operator==(const ImageData&) const = default;
};

// Supported distribution to image, every Version empty and no ID. Built
// before the server serves; read-only afterwards.
const std::map<std::string, ImageData>& Images();

// The table entry of a distribution, copied; none: the error record (code
// 400) "unknown distro on getting Azure image: <distro>".
Result<ImageData> FindImage(std::string_view distro);

// One version of an image as the image listing answers it: its name (the
// version text) and its resource id.
struct ImageVersion {
  std::string Name;
  std::optional<std::string> ID;
};

// The newest version: names compared part by part at the dots, all-digit
// parts by their numeric value (so 7.5.10 is newer than 7.5.9), other parts
// as text; on a tie the earlier entry wins. None for an empty list.
std::optional<ImageVersion> LatestVersion(const std::vector<ImageVersion>& versions);

// True when version name a is older than b in the order of LatestVersion.
bool VersionLess(std::string_view a, std::string_view b);

// What the image look-up of a distribution answers, given its table entry and
// the listing's result: a failed listing is the error record (code 500)
// "failed to fetch latest image for <distro>: <cause>"; no version the record
// (code 404) "can't find latest Azure image for distro: <distro>"; otherwise a
// new ImageData with the entry's publisher, offer and skus and the newest
// version's name and id. The table is never changed.
Result<ImageData> ChooseLatestImage(std::string_view distro, const ImageData& entry,
                                    const Result<std::vector<ImageVersion>>& listed);

// The newest version of a distribution's marketplace image at the location of
// the account's resource group: FindImage, then the image listing (at most one
// entry, newest name first), then ChooseLatestImage. The images client's error
// is returned unchanged; the listing's failure and an empty answer are the
// error records of ChooseLatestImage.
Result<ImageData> GetLatestImageByDistro(cloud::Azure& account, std::string_view distro);

}  // namespace dravik::images::azure
