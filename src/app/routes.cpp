#include "app/routes.h"

#include "app/test_routes.h"
#include "cloudroutes/controller.h"
#include "deploy/deploy.h"
#include "firewall/controller.h"
#include "images/supported.h"
#include "job/controller.h"
#include "job/dummy.h"
#include "json/json.h"
#include "keys/controller.h"
#include "metadata/controller.h"
#include "storage/controller.h"
#include "subnet/controller.h"
#include "vm/controller.h"
#include "volume/controller.h"
#include "vpc/controller.h"

namespace dravik::app {

namespace {

dravik::Result<job::JobPtr> NewDummyJob(std::string body, const std::string& cloud,
                                        const auth::CredentialsPtr& credentials) {
  auto d = job::NewDummy(std::move(body), cloud, credentials);
  if (!d) return d.error();
  return job::JobPtr(std::move(*d));
}

http::Response getSupportedImages(http::Request&) {
  // The list is fixed for the life of the process: write it once.
  static const std::string body = json::Write(json::Encode(images::SupportedImages()));
  return http::Response{200, "application/json; charset=utf-8", body};
}

}  // namespace

const job::Types& JobTypes() {
  static const job::Types types = {
      {"dummy", &NewDummyJob},
      {"deploy", &deploy::NewDeploy},
  };
  return types;
}

dravik::Result<job::JobPtr> NewJob(std::string_view name, const std::string& cloud,
                                   const auth::CredentialsPtr& credentials, std::string body) {
  return job::NewJob(JobTypes(), name, cloud, credentials, std::move(body));
}

std::vector<http::Route> GroupRoutes() {
  std::vector<http::Route> all;
  auto add = [&all](std::vector<http::Route> group) {
    for (auto& r : group) all.push_back(std::move(r));
  };
  add(cloud::Routes());
  add(vm::Routes());
  add(vpc::Routes());
  add(firewall::Routes());
  add(keys::Routes());
  add(subnet::Routes());
  add(storage::Routes());
  add(volume::Routes());
  add(job::Routes(JobTypes()));
  add(metadata::Routes());
  return all;
}

http::Router BuildRoutes() {
  http::Router router;
  for (auto& r : GroupRoutes()) router.Add(std::move(r));
  router.Add(http::Route{"GET", "/supported-images", &getSupportedImages, http::Exec::Inline,
                         "http.getSupportedImages"});
  for (auto& r : TestRoutes()) router.Add(std::move(r));
  return router;
}

}  // namespace dravik::app
