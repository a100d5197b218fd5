#pragma once
// The cloud's own route group: support, regions, zones, images. It sits above
// the base controller, the accounts below it.

#include <vector>

#include "cloud/cloud.h"
#include "core/controller.h"

namespace dravik::cloud {

class Controller : public core::ServiceController<cloud::Cloud, &Implementations> {
 public:
  http::Response GetSupport(http::Request& req);
  http::Response GetRegions(cloud::Cloud& account, http::Request& req);
  http::Response GetZones(cloud::Cloud& account, http::Request& req);
  http::Response GetImages(http::Request& req);
};

std::vector<http::Route> Routes();

}  // namespace dravik::cloud
