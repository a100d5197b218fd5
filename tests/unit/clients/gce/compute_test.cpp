#include "clients/gce/compute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "../../support/env_guard.h"
#include "../../support/loopback_http.h"
#include "../../support/recorded.h"

namespace dravik::clients::gce {
namespace {

using dravik::testing::LoopbackHttp;

std::string ReadData(const std::string& name) {
  std::ifstream f(std::string(DRAVIK_SOURCE_DIR) + "/tests/fakes/data/gce/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ApiError, TextAsGooglesGoClientWritesIt) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"one item repeating the message", 403,
       R"({"error":{"code":403,"message":"Required 'compute.zones.list' permission for 'projects/p'",)"
       R"("errors":[{"message":"Required 'compute.zones.list' permission for 'projects/p'","domain":"global",)"
       R"("reason":"forbidden"}]}})",
       "googleapi: Error 403: Required 'compute.zones.list' permission for 'projects/p', forbidden"},
      // The next two bodies are recorded answers of Apache Libcloud's GCE fixtures
      // (global_images_family_notfound.json, list_locations_fail.json; Apache-2.0).
      {"recorded not-found answer", 404,
       R"({"error":{"code":404,"errors":[{"domain":"global","message":"The resource 'projects/project-name/global/images/family/coreos' was not found","reason":"notFound"}],"message":"The resource 'projects/project-name/global/images/family/coreos' was not found"}})",
       "googleapi: Error 404: The resource 'projects/project-name/global/images/family/coreos' was not found, notFound"},
      {"several items", 400,
       R"({"error":{"errors":[{"domain":"global","reason":"notFound","message":"The resource 'projects/googler' was not found"},)"
       R"({"domain":"global","reason":"invalidParameter","message":"Invalid unsigned integer value: '-1'.","locationType":"parameter","location":"maxResults"}]}})",
       "googleapi: Error 400: \nMore details:\nReason: notFound, Message: The resource 'projects/googler' was not found\n"
       "Reason: invalidParameter, Message: Invalid unsigned integer value: '-1'.\n"},
      {"message without items", 429, R"({"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}})",
       "googleapi: Error 429: Quota exceeded"},
      {"details", 400,
       R"({"error":{"code":400,"message":"bad","details":[{"@type":"t","reason":"R"}]}})",
       "googleapi: Error 400: bad\nDetails:\n[\n  {\n    \"@type\": \"t\",\n    \"reason\": \"R\"\n  }\n]"},
      {"no envelope", 502, "<html>Bad Gateway</html>",
       "googleapi: got HTTP response code 502 with body: <html>Bad Gateway</html>"},
      {"OAuth-style error", 401, R"({"error":"invalid_token"})",
       R"(googleapi: got HTTP response code 401 with body: {"error":"invalid_token"})"},
      {"empty body", 500, "", "googleapi: got HTTP response code 500 with body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseApiError(c.status, c.body).Text(), c.text);
  }
}

TEST(Records, ReadTheRecordedAnswers) {
  ZoneList zones;
  ASSERT_TRUE(json::Decode(ReadData("zones.json"), zones));
  ASSERT_EQ(zones.Items.size(), 6u);
  EXPECT_EQ(zones.Items[1].Name, "europe-west1-a");
  EXPECT_EQ(zones.Items[1].Id.Value, 13416642339679437530ull);
  EXPECT_EQ(zones.Items[1].Region, "https://www.googleapis.com/compute/v1/projects/project_name/regions/europe-west1");
  EXPECT_EQ(zones.Items[1].SelfLink,
            "https://www.googleapis.com/compute/v1/projects/project_name/zones/europe-west1-a");
  EXPECT_EQ(zones.NextPageToken, "");

  Operation op;
  ASSERT_TRUE(json::Decode(ReadData("operation_insert_done.json"), op));
  EXPECT_EQ(op.Status, "DONE");
  EXPECT_EQ(op.TargetId.String(), "16630486471904253898");
  EXPECT_EQ(op.Zone, "https://www.googleapis.com/compute/v1/projects/project_name/zones/us-central1-a");
  EXPECT_EQ(op.Progress, 100);
  EXPECT_TRUE(OperationErrors(op).empty());
}

TEST(Records, OperationErrorsBecomeGCEErrors) {
  Operation op;
  ASSERT_TRUE(json::Decode(
      R"({"kind":"compute#operation","id":"7","name":"operation-1","status":"DONE","httpErrorStatusCode":403,)"
      R"("error":{"errors":[{"code":"QUOTA_EXCEEDED","message":"Quota 'CPUS' exceeded.  Limit: 24.0 in region us-central1."},)"
      R"({"code":"ZONE_RESOURCE_POOL_EXHAUSTED","location":"zones/us-central1-a","message":"The zone does not have enough resources."}]}})",
      op));
  auto errs = OperationErrors(op);
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].Text(), "QUOTA_EXCEEDED: Quota 'CPUS' exceeded.  Limit: 24.0 in region us-central1.");
  EXPECT_EQ(errs[1].ToError().Message(), "ZONE_RESOURCE_POOL_EXHAUSTED: The zone does not have enough resources.");
  EXPECT_EQ(op.HttpErrorStatusCode, 403);
}

TEST(Uint64, ReadsDecimalStringsAndNumbers) {
  struct Holder {
    Uint64 id;
    static constexpr auto JsonFields() { return std::make_tuple(json::F("id", &Holder::id)); }
  };
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"id":"18446744073709551615"})", 18446744073709551615ull},
      {R"({"id":42})", 42},
      {R"({"id":null})", 0},
      {R"({})", 0},
      {R"({"id":""})", std::nullopt},
      {R"({"id":"12a"})", std::nullopt},
      {R"({"id":"-1"})", std::nullopt},
      {R"({"id":"18446744073709551616"})", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    Holder h;
    auto st = json::Decode(in, h);
    ASSERT_EQ(st.ok(), want.has_value());
    if (want) {
      EXPECT_EQ(h.id.Value, *want);
    }
  }
  Holder h;
  h.id.Value = 5;
  EXPECT_EQ(json::Dump(json::Encode(h)), R"({"id":"5"})");
}

struct Page {
  std::vector<int> Items;
  std::string NextPageToken;
};

TEST(WalkPages, FollowsTokensAndEndsOnEmptyRepeatedOrFailedPages) {
  struct Case {
    const char* name;
    std::map<std::string, Result<Page>> pages;  // by page token
    std::size_t max_pages;
    std::vector<int> gathered;
    std::vector<std::string> asked;
    bool failed;
    int page_errors;
  };
  auto page = [](std::vector<int> items, std::string next) { return Result<Page>(Page{std::move(items), std::move(next)}); };
  const Case cases[] = {
      {"one page", {{"", page({1, 2}, "")}}, 0, {1, 2}, {""}, false, 0},
      {"three pages", {{"", page({1}, "a")}, {"a", page({2}, "b")}, {"b", page({3}, "")}}, 0, {1, 2, 3}, {"", "a", "b"},
       false, 0},
      {"first page only", {{"", page({1}, "a")}, {"a", page({2}, "")}}, 1, {1}, {""}, false, 0},
      {"a token that comes back", {{"", page({1}, "a")}, {"a", page({2}, "a")}}, 0, {1, 2}, {"", "a"}, false, 0},
      {"later page fails", {{"", page({1}, "a")}, {"a", Error("boom")}}, 0, {1}, {"", "a"}, false, 1},
      {"first page fails", {{"", Error("boom")}}, 0, {}, {""}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> gathered;
    std::vector<std::string> asked;
    int page_errors = 0;
    auto st = WalkPages<Page>(
        [&](const std::string& token) {
          asked.push_back(token);
          return c.pages.at(token);
        },
        [&](Page& p) { gathered.insert(gathered.end(), p.Items.begin(), p.Items.end()); },
        [&](const Error& e) {
          EXPECT_EQ(e.Message(), "boom");
          ++page_errors;
        },
        c.max_pages);
    EXPECT_EQ(!st.ok(), c.failed);
    EXPECT_EQ(gathered, c.gathered);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(page_errors, c.page_errors);
  }
}

class FixedToken : public TokenSource {
 public:
  std::atomic<int> calls{0};
  Result<Token> GetToken() override {
    ++calls;
    return Token{"ya29.unit", "Bearer", {}};
  }
};

TEST(Compute, CallsCarryTheBearerTokenAndEscapedPaths) {
  LoopbackHttp server([](const LoopbackHttp::Req& r) -> LoopbackHttp::Resp {
    if (r.path == "/compute/v1/projects/my-proj/zones")
      return {200, R"({"kind":"compute#zoneList","items":[{"name":"z1","selfLink":"https://x/zones/z1"}],"nextPageToken":"t2"})"};
    if (r.path == "/compute/v1/projects/my-proj/zones/a%2F..%2Fb%3Fc")
      return {404, R"({"error":{"code":404,"message":"gone","errors":[{"message":"gone","reason":"notFound"}]}})"};
    if (r.path == "/compute/v1/projects/my-proj/zones/broken") return {200, R"({"name":5})"};
    return {200, R"({"name":"us-central1-a","region":"https://x/regions/us-central1"})"};
  });
  auto tokens = std::make_shared<FixedToken>();
  std::optional<Compute> made;
  {
    dravik::testing::EnvGuard endpoint(kComputeEndpointEnv, server.Url() + "/compute/v1/");
    made.emplace(NewCompute(tokens));
  }
  Compute& c = *made;
  EXPECT_EQ(c.Svc().BaseURL(), server.Url() + "/compute/v1/");

  ListOptions opts;
  opts.PageToken = "t1";
  opts.MaxResults = 10;
  opts.Filter = "name = z*";
  auto zones = c.ZonesList("my-proj", opts);
  ASSERT_TRUE(zones) << zones.error().Message();
  EXPECT_EQ(zones->Items.at(0).Name, "z1");
  EXPECT_EQ(zones->NextPageToken, "t2");

  auto zone = c.ZonesGet("my-proj", "us-central1-a");
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->Region, "https://x/regions/us-central1");

  auto missing = c.ZonesGet("my-proj", "a/../b?c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "googleapi: Error 404: gone, notFound");

  auto broken = c.ZonesGet("my-proj", "broken");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Message().find("name"), std::string::npos) << broken.error().Message();

  auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].query, "alt=json&filter=name%20%3D%20z%2A&maxResults=10&pageToken=t1&prettyPrint=false");
  EXPECT_EQ(calls[1].query, "alt=json&prettyPrint=false");
  for (auto& call : calls) EXPECT_EQ(call.headers["authorization"], "Bearer ya29.unit");
  EXPECT_EQ(tokens->calls, 4);
}

TEST(Compute, ATokenErrorIsTheCallsErrorAndNothingIsSent) {
  class Failing : public TokenSource {
   public:
    Result<Token> GetToken() override { return Error(R"(oauth2: "invalid_grant" "Invalid JWT Signature.")"); }
  };
  dravik::testing::RecordedCloud server;
  server.OnBody("GET", "", 200, "{}");
  Compute c(Service("http://127.0.0.1:9/compute/v1/", std::make_shared<Failing>(), server.Transport()));
  auto zones = c.ZonesList("p");
  ASSERT_FALSE(zones);
  EXPECT_EQ(zones.error().Message(), R"(oauth2: "invalid_grant" "Invalid JWT Signature.")");
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace dravik::clients::gce
