/*
 * Follows long-running operations from the first answer to the final result. DisksTestClient
 * starts one through Begin, which sends the request and returns a Future. The headers and body of
 * that first answer decide how the Future polls: an operation monitor, a location, or the
 * resource's own provisioning state. WaitForCompletion then alternates waits and polls until the
 * operation ends, fails or runs out of time. The tests script the start and the monitor separately
 * and check the mode, the waits and the requests made.
 */
#include "clients/azure/future.h"

#include <gtest/gtest.h>

#include "clients/azure/client.h"
#include "azure_test_util.h"

namespace dravik::clients::azure {
namespace {

using namespace std::chrono_literals;
using testing::Resp;
using testing::TestSetup;
using Waits = std::vector<std::chrono::milliseconds>;

// A client as later ones add long-running operations.
class DisksTestClient : public Client {
 public:
  // The client name becomes the prefix of error texts, as in "compute.DisksClient#Delete", and the
  // version is added to request URLs as api-version.
  explicit DisksTestClient(std::shared_ptr<const Arm> arm)
      : Client(std::move(arm), "compute.DisksClient", "2022-08-01") {}
  Result<Future> Delete(std::string_view name) const {
    ArmRequest req;
    req.method = "DELETE";
    req.path = Path({"subscriptions", Subscription(), "resourceGroups", "rg", "providers", "Microsoft.Compute", "disks", name});
    // A refused start comes back as the error of this Result; a failure later on shows up when the
    // Future is polled.
    return Begin("Delete", req);
  }
  Result<Future> CreateOrUpdate(std::string_view name, json::Value body) const {
    ArmRequest req;
    req.method = "PUT";
    req.path = Path({"subscriptions", Subscription(), "resourceGroups", "rg", "providers", "Microsoft.Compute", "disks", name});
    // The body is sent as JSON; moving it avoids copying the whole value.
    req.body = std::move(body);
    return Begin("CreateOrUpdate", req);
  }
  Result<Future> Action(std::string_view name) const {
    ArmRequest req;
    req.method = "POST";
    req.path = Path({"subscriptions", Subscription(), "resourceGroups", "rg", "providers", "Microsoft.Compute", "disks", name, "beginGetAccess"});
    // The name given here is what errors would show, so it may differ from both the C++ method and
    // the path segment.
    return Begin("GrantAccess", req);
  }
};

// Has no query, so tests append "?api-version=2022-08-01" when they compare whole URLs.
const std::string kDisk = "https://management.azure.com/subscriptions/sub-1/resourceGroups/rg/providers/Microsoft.Compute/disks/d1";
const std::string kMonitor = "https://management.azure.com/subscriptions/sub-1/providers/Microsoft.Compute/locations/eastus/operations/op-1?api-version=2022-08-01";
// Differs from kMonitor in "operationResults" against "operations", so a path fragment for one
// does not match the other and their requests can be counted apart.
const std::string kLocation = "https://management.azure.com/subscriptions/sub-1/providers/Microsoft.Compute/locations/eastus/operationResults/op-1?api-version=2022-08-01";

// The typed form for Future::Get. It lists just the name; other members of the answer, such as
// properties, are passed over.
struct DiskRecord {
  std::string name;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("name", &DiskRecord::name)); }
};

// The start offers both a monitor and a location, and the monitor wins: the location is not
// requested at all.
TEST(AzureFuture, AsyncOperationDeleteHonoursRetryAfter) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("DELETE", "/disks/d1", {Resp(202, "", {{"Azure-AsyncOperation", kMonitor}, {"Location", kLocation}, {"Retry-After", "10"}})});
  s.cloud.On("GET", "/operations/op-1",
             {Resp(200, R"({"name":"op-1","status":"InProgress","startTime":"2024-01-01T00:00:00Z"})", {{"Retry-After", "3"}}),
              Resp(200, R"({"name":"op-1","status":"InProgress"})"),
              Resp(200, R"({"name":"op-1","status":"Succeeded","endTime":"2024-01-01T00:01:00Z"})")});
  DisksTestClient disks(s.arm());
  auto f = disks.Delete("d1");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_FALSE(f->Done());
  EXPECT_EQ(f->PollingMode(), Future::Mode::AsyncOperation);
  auto r = f->WaitForCompletion();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // A finished DELETE has no resource to return, so the result is null and not the monitor's last
  // body.
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(s.cloud.Count("GET", "/operations/op-1"), 3);
  EXPECT_EQ(s.cloud.Count("GET", "/operationResults/op-1"), 0u);
  // Each wait comes from the answer just before it: 10s from the 202, 3s from the first poll, and
  // 5s from TestSetup's options because the second poll has no Retry-After. The third poll reports
  // success, so no wait follows.
  EXPECT_EQ(*s.waits, (Waits{10000ms, 3000ms, 5000ms}));  // first answer's, the poll's, then the default
  auto calls = s.cloud.Requests();
  EXPECT_EQ(calls[1].url, kDisk + "?api-version=2022-08-01");
}

// The monitor's body describes the operation and not the disk, so after "Succeeded" the resource
// is fetched with one more GET.
TEST(AzureFuture, PutReadsTheResourceAfterSuccess) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("PUT", "/disks/d1", {Resp(201, R"({"name":"d1","properties":{"provisioningState":"Updating"}})", {{"Azure-AsyncOperation", kMonitor}})});
  s.cloud.On("GET", "/operations/op-1", {Resp(200, R"({"status":"Succeeded"})")});
  s.cloud.On("GET", "/disks/d1", {Resp(200, R"({"name":"d1","properties":{"provisioningState":"Succeeded"}})")});
  DisksTestClient disks(s.arm());
  auto f = disks.CreateOrUpdate("d1", json::Value{{"location", "eastus"}});
  ASSERT_TRUE(f.ok()) << f.error().Message();
  // Get does its own waiting, so no call to WaitForCompletion is needed before it.
  auto d = f->Get<DiskRecord>();
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->name, "d1");
  auto calls = s.cloud.Requests();
  // In order: token, PUT, monitor, and the final GET of the disk.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].body, R"({"location":"eastus"})");
  EXPECT_EQ(calls[3].url, kDisk + "?api-version=2022-08-01");
}

// With a Location the status code carries the progress: 202 means still running, 200 or 204 ends
// it. The last answer's body is the result, so the POST yields its JSON and the DELETE, ending in
// 204, yields null.
TEST(AzureFuture, LocationPollingUntilTheFinalAnswer) {
  for (const char* method : {"DELETE", "POST"}) {
    TestSetup s;
    s.OnToken();
    const std::string path = std::string(method) == "POST" ? "/disks/d1/beginGetAccess" : "/disks/d1";
    s.cloud.On(method, path, {Resp(202, "", {{"Location", kLocation}})});
    s.cloud.On("GET", "/operationResults/op-1",
               {Resp(202, "", {{"Retry-After", "1"}}),
                std::string(method) == "POST" ? Resp(200, R"({"accessSAS":"https://blob/x"})") : Resp(204, "")});
    DisksTestClient disks(s.arm());
    auto f = std::string(method) == "POST" ? disks.Action("d1") : disks.Delete("d1");
    ASSERT_TRUE(f.ok()) << method;
    EXPECT_EQ(f->PollingMode(), Future::Mode::Location);
    auto r = f->WaitForCompletion();
    ASSERT_TRUE(r.ok()) << r.error().Message();
    if (std::string(method) == "POST")
      EXPECT_EQ((*r)["accessSAS"], "https://blob/x");
    else
      EXPECT_TRUE(r->is_null());
    // The start has no Retry-After and gets the 5s default; the first poll asks for 1s.
    EXPECT_EQ(*s.waits, (Waits{5000ms, 1000ms})) << method;
  }
}

// Without a monitor or location header, the "Creating" state in the PUT's body makes the Future
// poll the disk itself until the state is final.
TEST(AzureFuture, ProvisioningStateOfTheResource) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("PUT", "/disks/d1", {Resp(201, R"({"name":"d1","properties":{"provisioningState":"Creating"}})")});
  s.cloud.On("GET", "/disks/d1",
             {Resp(200, R"({"name":"d1","properties":{"provisioningState":"Creating"}})"),
              Resp(200, R"({"name":"d1","properties":{"provisioningState":"Succeeded"}})")});
  DisksTestClient disks(s.arm());
  auto f = disks.CreateOrUpdate("d1", json::Value::object());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->PollingMode(), Future::Mode::ProvisioningState);
  auto r = f->WaitForCompletion();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(ProvisioningState(*r), "Succeeded");
  // The second poll already returned the finished disk, so it is used as the result and not
  // fetched again.
  EXPECT_EQ(s.cloud.Count("GET", "/disks/d1"), 2);
}

// A start that leaves nothing to poll is complete at once. That holds for a 202 without a monitor
// header and for a PUT whose body has no provisioning state, as well as for plain success.
TEST(AzureFuture, AnswersThatAreAlreadyFinal) {
  struct Case {
    const char* name;
    bool put;
    httpc::Response first;
  } cases[] = {
      {"delete 200", false, Resp(200, "")},
      {"delete 204", false, Resp(204, "")},
      {"delete 202 without monitor", false, Resp(202, "")},
      {"put succeeded", true, Resp(200, R"({"name":"d1","properties":{"provisioningState":"Succeeded"}})")},
      {"put without state", true, Resp(201, R"({"name":"d1"})")},
  };
  for (const auto& c : cases) {
    TestSetup s;
    s.OnToken();
    s.cloud.On(c.put ? "PUT" : "DELETE", "/disks/d1", {c.first});
    DisksTestClient disks(s.arm());
    auto f = c.put ? disks.CreateOrUpdate("d1", json::Value::object()) : disks.Delete("d1");
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_TRUE(f->Done()) << c.name;
    ASSERT_TRUE(f->WaitForCompletion().ok()) << c.name;
    // Two requests are the token and the start; waiting on a finished Future adds none.
    EXPECT_EQ(s.cloud.Requests().size(), 2u) << c.name;
    EXPECT_TRUE(s.waits->empty()) << c.name;
  }
}

// An operation can fail although its monitor answers 200: the status in the body decides, and the
// error reads "Failure waiting for completion". When the monitor request itself fails, as with the
// 404, the error is the usual "Failure responding to request". A cancelled operation without error
// details gets the code "Unknown".
TEST(AzureFuture, FailuresOfTheOperation) {
  struct Case {
    const char* name;
    std::vector<httpc::Response> monitor;
    std::string want;
  } cases[] = {
      {"failed",
       {Resp(200, R"({"status":"InProgress"})"),
        Resp(200, R"({"status":"Failed","error":{"code":"InternalOperationError","message":"Disk on subscription 'sub-1' failed."}})")},
       "compute.DisksClient#Delete: Failure waiting for completion: Status=\"Failed\" Code=\"InternalOperationError\" "
       "Message=\"Disk on subscription '***' failed.\""},
      {"canceled", {Resp(200, R"({"status":"Canceled"})")},
       "compute.DisksClient#Delete: Failure waiting for completion: Status=\"Canceled\" Code=\"Unknown\" "
       "Message=\"Unknown service error\""},
      {"monitor gone",
       {Resp(404, R"({"error":{"code":"NotFound","message":"gone"}})")},
       "compute.DisksClient#Delete: Failure responding to request: StatusCode=404 -- Original Error: autorest/azure: "
       "Service returned an error. Status=404 Code=\"NotFound\" Message=\"gone\""},
  };
  for (const auto& c : cases) {
    TestSetup s;
    s.OnToken();
    s.cloud.On("DELETE", "/disks/d1", {Resp(202, "", {{"Azure-AsyncOperation", kMonitor}})});
    s.cloud.On("GET", "/operations/op-1", c.monitor);
    DisksTestClient disks(s.arm());
    auto f = disks.Delete("d1");
    // The start was accepted in each case, so the failure has to come from waiting and not from
    // Delete.
    ASSERT_TRUE(f.ok()) << c.name;
    auto r = f->WaitForCompletion();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

// No Future exists when the service turns the first request down; its error arrives directly from
// Delete.
TEST(AzureFuture, RefusedStartIsTheError) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("DELETE", "/disks/d1",
             {Resp(409, R"({"error":{"code":"OperationNotAllowed","message":"Disk d1 is attached to VM vm1."}})")});
  DisksTestClient disks(s.arm());
  auto f = disks.Delete("d1");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Message(),
            "compute.DisksClient#Delete: Failure responding to request: StatusCode=409 -- Original Error: "
            "autorest/azure: Service returned an error. Status=409 Code=\"OperationNotAllowed\" Message=\"Disk d1 is "
            "attached to VM vm1.\"");
}

// Both answers ask for 600s, which max_delay cuts to 20s. Three waits make 60s; a fourth would
// reach 80s and pass the 70s limit, so the Future gives up after the third poll.
TEST(AzureFuture, WaitsAreBoundedAndSoIsTheWhole) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("DELETE", "/disks/d1", {Resp(202, "", {{"Azure-AsyncOperation", kMonitor}, {"Retry-After", "600"}})});
  s.cloud.On("GET", "/operations/op-1", {Resp(200, R"({"status":"InProgress"})", {{"Retry-After", "600"}})});
  Options o = s.options();
  o.poll.max_delay = 20s;
  o.poll.timeout = 70s;
  auto base = s.arm();
  // arm() uses the standard options, so a second Arm is built with the changed ones. It borrows
  // the endpoint and authorizer, and its waits land in the same s.waits.
  auto arm = std::make_shared<Arm>(base->Endpoint(), "sub-1", base->Authorizer(), o, Redactor());
  DisksTestClient disks(arm);
  auto f = disks.Delete("d1");
  ASSERT_TRUE(f.ok());
  auto r = f->WaitForCompletion();
  ASSERT_FALSE(r.ok());
  // Recorded waits take no real time, so the limit is reached by adding up the waits asked for and
  // not by the clock.
  EXPECT_EQ(r.error().Message(),
            "compute.DisksClient#Delete: Failure waiting for completion: the operation did not complete within 1m10s");
  EXPECT_EQ(*s.waits, (Waits{20s, 20s, 20s}));
  EXPECT_EQ(s.cloud.Count("GET", "/operations/op-1"), 3);
}

// The start succeeds even though its monitor lies on another host; the link is checked when it is
// about to be polled.
TEST(AzureFuture, ForeignMonitorIsNotPolled) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("DELETE", "/disks/d1", {Resp(202, "", {{"Azure-AsyncOperation", "https://example.org/op"}})});
  DisksTestClient disks(s.arm());
  auto f = disks.Delete("d1");
  ASSERT_TRUE(f.ok());
  // Polls directly, without a wait before it, which brings the refusal out at once.
  auto done = f->DoneWithPoll();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().Message(),
            "compute.DisksClient#Delete: Failure sending future request: StatusCode=0 -- Original Error: the link does "
            "not lie on the Resource Manager endpoint");
  // The token and the DELETE; nothing went to the foreign host.
  EXPECT_EQ(s.cloud.Requests().size(), 2u);
}

}  // namespace
}  // namespace dravik::clients::azure
