/*
 * Checks what the Resource Manager caller does with an answer: whether and how long it waits
 * before a retry, how a failure is worded, how names become URL paths and which links may be
 * followed. The retry and path helpers are called directly. The other tests build a TestSetup and
 * script answers by method and path fragment. They then run a client and compare its result with
 * the requests and waits that were recorded. Answers have to be scripted before the call, the
 * token answer included, because a token is fetched before the first ARM request.
 */
#include "clients/azure/arm.h"

#include <gtest/gtest.h>

#include "clients/azure/resources.h"
#include "clients/azure/web.h"
#include "azure_test_util.h"

namespace dravik::clients::azure {
namespace {

using namespace std::chrono_literals;
using testing::Resp;
using testing::TestSetup;

// Without a usable header the wait doubles with the retries already made: 800ms, then 1600ms, then
// 3200ms. A usable header replaces that figure whatever the count, so "7" gives 7000ms after two
// retries as well as after none. A header of "0", a past date or plain text falls back to the
// doubling.
TEST(AzureRetry, Decisions) {
  struct Case {
    long status;
    httpc::Headers headers;
    // Counts retries, not attempts: 0 stands for the answer to the first request.
    int retries_done;
    bool retry;
    // Zero where no retry follows; the loop checks this too, so a refusal must not carry a
    // leftover wait.
    std::chrono::milliseconds wait;
  } cases[] = {
      {408, {}, 0, true, 800ms},
      {429, {}, 0, true, 800ms},
      {500, {}, 0, true, 800ms},
      {502, {}, 0, true, 800ms},
      {503, {}, 0, true, 800ms},
      {504, {}, 0, true, 800ms},
      {503, {}, 1, true, 1600ms},
      {503, {}, 2, true, 3200ms},
      {503, {}, 3, false, 0ms},  // three retries made: no fourth
      {429, {{"Retry-After", "7"}}, 0, true, 7000ms},
      {429, {{"retry-after", "7"}}, 2, true, 7000ms},
      {503, {{"retry-after-ms", "150"}, {"Retry-After", "9"}}, 0, true, 150ms},
      {503, {{"x-ms-retry-after-ms", "250"}}, 0, true, 250ms},
      {429, {{"Retry-After", "3600"}}, 0, true, 60000ms},  // no wait beyond the cap
      {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 0, true, 800ms},  // a past date: back-off
      {429, {{"Retry-After", "soon"}}, 1, true, 1600ms},
      {429, {{"Retry-After", "0"}}, 0, true, 800ms},
      {200, {}, 0, false, 0ms},
      {201, {}, 0, false, 0ms},
      {400, {}, 0, false, 0ms},
      {401, {}, 0, false, 0ms},
      {403, {}, 0, false, 0ms},
      {404, {}, 0, false, 0ms},
      {409, {}, 0, false, 0ms},
      {501, {}, 0, false, 0ms},
      {505, {}, 0, false, 0ms},
  };
  // The defaults are under test here: the 800ms base, the limit of three retries and the 60-second
  // cap in the table all come from them.
  RetryOptions opts;
  for (const auto& c : cases) {
    auto d = DecideRetry(Resp(c.status, "", c.headers), c.retries_done, opts);
    EXPECT_EQ(d.retry, c.retry) << c.status << " after " << c.retries_done;
    EXPECT_EQ(d.wait, c.wait) << c.status << " after " << c.retries_done;
  }
}

// Retry-After may also be an HTTP date, which has to be turned into a span from now.
TEST(AzureRetry, FutureHttpDate) {
  std::time_t at = std::time(nullptr) + 30;
  char buf[64];
  // HTTP dates are in GMT, hence gmtime; a local time would shift the result by the zone's offset.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&at));
  auto ra = RetryAfter(Resp(503, "", {{"Retry-After", buf}}));
  ASSERT_TRUE(ra.has_value());
  // The date holds whole seconds and some time passes before it is read back, so a little less
  // than 30s is right. More than 30s can't be.
  EXPECT_GE(*ra, 28s);
  EXPECT_LE(*ra, 30s);
}

// The single scripted 503 serves each of the four GETs, so the call runs out of retries and
// reports the last answer.
TEST(AzureArmSend, RetriesListedStatusesThreeTimesThenReports) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("GET", "/deploymentLocations",
             {Resp(503, R"({"error":{"code":"ServiceUnavailable","message":"Busy for subscription 'sub-1'."}})")});
  auto arm = s.arm();
  ArmRequest req;
  req.path = "/subscriptions/sub-1/providers/Microsoft.Web/deploymentLocations";
  auto r = arm->Send("web.BaseClient#GetSubscriptionDeploymentLocations", "2021-03-01", req);
  ASSERT_FALSE(r.ok());
  // The service's text names 'sub-1', which comes out as '***' because arm() hands the
  // subscription to the Redactor. The request URL checked below keeps the real id.
  EXPECT_EQ(r.error().Message(),
            "web.BaseClient#GetSubscriptionDeploymentLocations: Failure responding to request: StatusCode=503 -- "
            "Original Error: autorest/azure: Service returned an error. Status=503 Code=\"ServiceUnavailable\" "
            "Message=\"Busy for subscription '***'.\"");
  EXPECT_EQ(s.cloud.Count("GET", "/deploymentLocations"), 4);
  // Three waits lie between four attempts; nothing is waited after the last one, since no request
  // follows it.
  EXPECT_EQ(*s.waits, (std::vector<std::chrono::milliseconds>{800ms, 1600ms, 3200ms}));
  // The token is fetched once and reused by the retries.
  EXPECT_EQ(s.cloud.Count("POST", "/oauth2/token"), 1);
  // Every attempt carries the bearer token and the api-version.
  for (const auto& c : s.cloud.Requests()) {
    // The token POST is recorded in the same list and carries no bearer token to check.
    if (c.method != "GET") continue;
    EXPECT_EQ(c.url, "https://management.azure.com/subscriptions/sub-1/providers/Microsoft.Web/deploymentLocations"
                     "?api-version=2021-03-01");
    bool bearer = false;
    for (const auto& [k, v] : c.headers)
      if (k == "Authorization" && v == "Bearer tok-1") bearer = true;
    EXPECT_TRUE(bearer);
  }
}

// The 429 is retried after the 2 seconds it asks for, not the 800ms of the first back-off, and the
// caller sees just the second answer.
TEST(AzureArmSend, HonoursRetryAfterAndStopsOnSuccess) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("GET", "/resourcegroups/rg",
             {Resp(429, R"({"error":{"code":"TooManyRequests","message":"throttled"}})", {{"Retry-After", "2"}}),
              Resp(200, R"({"name":"rg","location":"eastus"})")});
  GroupsClient groups(s.arm());
  auto g = groups.Get("rg");
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ(g->location, "eastus");
  EXPECT_EQ(s.cloud.Count("GET", "/resourcegroups/rg"), 2);
  EXPECT_EQ(*s.waits, (std::vector<std::chrono::milliseconds>{2000ms}));
}

// A status outside the retried ones, a refused connection and a 200 whose body can't be decoded
// each end the call after one GET. The wording tells them apart: "sending" with StatusCode=0 when
// no answer came, "responding" with the real status otherwise. A body without an error envelope
// gets the code "Unknown".
TEST(AzureArmSend, NoRetryForOtherFailures) {
  struct Case {
    const char* name;
    std::optional<httpc::Response> answer;  // none: the connection is refused
    std::string want;
  } cases[] = {
      {"not found",
       Resp(404, R"({"error":{"code":"ResourceGroupNotFound","message":"Resource group 'rg' could not be found."}})"),
       "resources.GroupsClient#Get: Failure responding to request: StatusCode=404 -- Original Error: autorest/azure: "
       "Service returned an error. Status=404 Code=\"ResourceGroupNotFound\" Message=\"Resource group 'rg' could not "
       "be found.\""},
      {"bare envelope", Resp(400, R"({"code":"InvalidParameter","message":"bad"})"),
       "resources.GroupsClient#Get: Failure responding to request: StatusCode=400 -- Original Error: autorest/azure: "
       "Service returned an error. Status=400 Code=\"InvalidParameter\" Message=\"bad\""},
      {"no envelope", Resp(403, "<html>Forbidden</html>"),
       "resources.GroupsClient#Get: Failure responding to request: StatusCode=403 -- Original Error: autorest/azure: "
       "Service returned an error. Status=403 Code=\"Unknown\" Message=\"Unknown service error\""},
      {"no answer", std::nullopt,
       "resources.GroupsClient#Get: Failure sending request: StatusCode=0 -- Original Error: GET request failed: "
       "Couldn't connect to server"},
      {"unreadable success", Resp(200, R"({"location": 5})"),
       "resources.GroupsClient#Get: Failure responding to request: StatusCode=200 -- Original Error: json: cannot "
       "unmarshal number into field location of type string"},
  };
  for (const auto& c : cases) {
    // A fresh setup for each case, so that request counts and waits start from nothing.
    TestSetup s;
    s.OnToken();
    if (c.answer)
      s.cloud.On("GET", "/resourcegroups/rg", {*c.answer});
    else
      s.cloud.Fail("GET", "/resourcegroups/rg", httpc::Failure::Connect, "Couldn't connect to server");
    GroupsClient groups(s.arm());
    auto g = groups.Get("rg");
    ASSERT_FALSE(g.ok()) << c.name;
    // The envelope is read both with its outer "error" object and without it, as the "bare
    // envelope" case shows.
    EXPECT_EQ(g.error().Message(), c.want) << c.name;
    EXPECT_EQ(s.cloud.Count("GET", "/resourcegroups/rg"), 1u) << c.name;
    EXPECT_TRUE(s.waits->empty()) << c.name;
  }
}

// The token is obtained while the request is being prepared, so its failure is reported as
// "Failure preparing request". The token endpoint's 401 appears both in the outer message and in
// the nested one.
TEST(AzureArmSend, TokenFailureIsAPreparingFailureAndNothingIsSent) {
  TestSetup s;
  s.cloud.On("POST", "/oauth2/token",
             {Resp(401, R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided."})")});
  WebClient web(s.arm());
  auto r = web.GetSubscriptionDeploymentLocations();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "web.BaseClient#GetSubscriptionDeploymentLocations: Failure preparing request: StatusCode=401 -- Original "
            "Error: azure.BearerAuthorizer#WithAuthorization: Failed to refresh the Token: StatusCode=401 -- Original "
            "Error: adal: Refresh request failed. Status Code = '401'. invalid_client: AADSTS7000215: Invalid client "
            "secret provided.");
  EXPECT_EQ(s.cloud.Count("GET", ""), 0u);
  EXPECT_EQ(s.cloud.Count("POST", "/oauth2/token"), 1);  // token requests are not retried
}

// Names are percent-encoded before they are joined, so a slash inside a name can't start a new
// segment: "sub 1/x" becomes "sub%201%2Fx". Characters that would begin a query or fragment are
// encoded as well.
TEST(AzureArmPaths, EachNameIsOneSegment) {
  EXPECT_EQ(Path({"subscriptions", "sub 1/x", "resourcegroups", "rg?#%"}),
            "/subscriptions/sub%201%2Fx/resourcegroups/rg%3F%23%25");
  TestSetup s;
  s.OnToken();
  s.cloud.On("GET", "/resourcegroups/my%20group%2F..", {Resp(200, R"({"location":"westeurope"})")});
  // The subscription id goes into the path by the same route as the group name and needs the same
  // encoding.
  GroupsClient groups(s.arm("sub/../1"));
  ASSERT_TRUE(groups.Get("my group/..").ok());
  auto calls = s.cloud.Requests();
  // The token POST comes first, so calls[1] is the ARM request.
  ASSERT_EQ(calls.size(), 2u);
  // The dots stay as they are, but between encoded slashes they are part of a name and not a step
  // up the path.
  EXPECT_EQ(calls[1].url,
            "https://management.azure.com/subscriptions/sub%2F..%2F1/resourcegroups/my%20group%2F..?api-version=2021-04-01");
}

TEST(AzureArmLinks, OnlyTheResourceManagerOriginGetsTheToken) {
  TestSetup s;
  s.OnToken();
  auto arm = s.arm();
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://management.azure.com/subscriptions/x?api-version=1", true},
      {"https://management.azure.com:443/subscriptions/x", true},
      {"HTTPS://Management.Azure.com/x", true},
      {"http://management.azure.com/x", false},
      {"https://management.azure.com:8443/x", false},
      {"https://management.azure.com.example.org/x", false},
      {"https://management.azure.com@example.org/x", false},
      {"https://example.org/?https://management.azure.com/", false},
      {"//management.azure.com/x", false},
      {"/subscriptions/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(arm->OnEndpoint(c.url), c.ok) << c.url;

  // An absolute link can come from a service's answer, so the origin is checked before anything is
  // sent with the token.
  auto r = arm->SendLink("compute.DisksClient#List", "next results", "GET", "https://example.org/steal", {200});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "compute.DisksClient#List: Failure sending next results request: StatusCode=0 -- Original Error: the link "
            "does not lie on the Resource Manager endpoint");
  // Not even a token request went out: the check comes before authorization.
  EXPECT_TRUE(s.cloud.Requests().empty());
}

// The second location lacks a name and properties, and the first has a null description; neither
// may fail the decoding.
TEST(AzureWebClient, DeploymentLocationsInAnswerOrder) {
  TestSetup s;
  s.OnToken();
  s.cloud.On("GET", "/providers/Microsoft.Web/deploymentLocations",
             {Resp(200, R"({"locations":[
      {"id":"/subscriptions/sub-1/providers/Microsoft.Web/geoRegions/West Europe","name":"West Europe","type":"Microsoft.Web/geoRegions",
  "properties":{"name":"West Europe","description":null,"sortOrder":2,"displayName":"West Europe","orgDomain":"PUBLIC"}},
      {"id":"/subscriptions/sub-1/providers/Microsoft.Web/geoRegions/East US","type":"Microsoft.Web/geoRegions"}],
      "hostingEnvironments":[],"hostingEnvironmentDeploymentInfos":[]})")});
  WebClient web(s.arm());
  auto r = web.GetSubscriptionDeploymentLocations();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The list itself is optional and must be checked before it is dereferenced.
  ASSERT_TRUE(r->locations.has_value());
  ASSERT_EQ(r->locations->size(), 2u);
  EXPECT_EQ((*r->locations)[0].name, "West Europe");
  EXPECT_EQ((*r->locations)[0].properties->displayName, "West Europe");
  // A missing name reads as an empty string, and the entry keeps its place in the list.
  EXPECT_EQ((*r->locations)[1].name, "");
}

}  // namespace
}  // namespace dravik::clients::azure
