#include "storage/controller.h"

namespace dravik::storage {

http::Response Controller::Get(Storage& service, http::Request&) { return Answer(service.ListBuckets({})); }

http::Response Controller::Post(http::Request& req) {
  // The body is read before the store is made: a body that does not read
  // answers 500 with its own text on every cloud, "do" included.
  CreateBucketInput in;
  if (auto st = json::Decode(req.body, in); !st) return ResponseInternalServerError(st.error());
  auto service = NewSharedService();
  if (!service) return ResponseInternalServerError(service.error());
  return Answer((*service)->CreateBucket(in));
}

http::Response Controller::GetBy(Storage& service, http::Request&) { return Answer(service.ListFiles({})); }

http::Response Controller::DeleteBy(Storage& service, http::Request& req) {
  return Answer(service.DeleteBucket({req.Param("id")}));
}

std::vector<http::Route> Routes() {
  return {
      core::Op<Controller>("GET", "/{cloud}/storage", &Controller::Get, "storage.Controller.Get"),
      core::Op<Controller>("POST", "/{cloud}/storage", &Controller::Post, "storage.Controller.Post"),
      core::Op<Controller>("GET", "/{cloud}/storage/{id}", &Controller::GetBy, "storage.Controller.GetBy"),
      core::Op<Controller>("DELETE", "/{cloud}/storage/{id}", &Controller::DeleteBy, "storage.Controller.DeleteBy"),
  };
}

}  // namespace dravik::storage
