#pragma once
// The route group "/{cloud}/storage": list, create and delete buckets.

#include <vector>

#include "core/controller.h"
#include "storage/storage.h"

namespace dravik::storage {

class Controller : public core::ServiceController<Storage, &Implementations> {
 public:
  http::Response Get(Storage& service, http::Request& req);     // GET    /{cloud}/storage       ListBuckets
  http::Response Post(http::Request& req);                      // POST   /{cloud}/storage       CreateBucket
  http::Response GetBy(Storage& service, http::Request& req);   // GET    /{cloud}/storage/{id}  ListFiles
  http::Response DeleteBy(Storage& service, http::Request& req);  // DELETE /{cloud}/storage/{id}  DeleteBucket
};

std::vector<http::Route> Routes();

}  // namespace dravik::storage
