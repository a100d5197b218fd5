// The base controller's service operations: the service of the request's
// cloud comes from the package's table, is held by a shared pointer while the
// operation runs (so that it can hand itself to work that outlives the
// request) and a refused cloud answers 500 without running the operation.

#include <gtest/gtest.h>

#include <memory>

#include "core/controller.h"

namespace dravik::core {
namespace {

class Service : public std::enable_shared_from_this<Service> {
 public:
  virtual ~Service() = default;
};
class AwsService final : public Service {};

const cloud::Factories<Service>& Table() {
  using T = cloud::Factories<Service>;
  static const T table("on creating test instance", {
      {cloud::Kind::Aws, T::Alone<AwsService>},
      {cloud::Kind::DigitalOcean, "do is refused here"},
  });
  return table;
}

// What the last operation handed on: work that outlives the request.
std::shared_ptr<Service> handed_on;
int runs = 0;

class TestController : public ServiceController<Service, &Table> {
 public:
  TestController() { DisableAuth(); }
  http::Response HandOn(Service& service, http::Request&) {
    ++runs;
    handed_on = service.shared_from_this();
    return ResponseOK(json::Value("handed on"));
  }
};

http::Response Call(const std::string& cloud) {
  http::Route route = Op<TestController>("GET", "/{cloud}/hand-on", &TestController::HandOn, "test.HandOn");
  http::Request req;
  req.method = "GET";
  req.target = "/" + cloud + "/hand-on";
  req.params["cloud"] = cloud;
  return route.handler(req);
}

TEST(ServiceOperation, TheServiceCanHandItselfToWorkThatOutlivesTheRequest) {
  handed_on.reset();
  runs = 0;
  auto resp = Call("aws");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "\"handed on\"\n");
  ASSERT_NE(handed_on, nullptr);
  EXPECT_NE(dynamic_cast<AwsService*>(handed_on.get()), nullptr);
  EXPECT_EQ(handed_on.use_count(), 1);  // the request's hold has ended; the work's remains
  handed_on.reset();
}

TEST(ServiceOperation, ACloudTheTableRefusesAnswers500AndRunsNothing) {
  runs = 0;
  struct Case {
    const char* cloud;
    const char* body;
  } cases[] = {
      {"do", "{\"error\":\"do is refused here\",\"code\":500}\n"},
      {"gce", "{\"error\":\"unknown cloud gce on creating test instance\",\"code\":500}\n"},
  };
  for (const auto& c : cases) {
    auto resp = Call(c.cloud);
    EXPECT_EQ(resp.status, 500) << c.cloud;
    EXPECT_EQ(resp.body, c.body) << c.cloud;
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace dravik::core
