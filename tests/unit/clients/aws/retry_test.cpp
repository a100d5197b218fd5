#include "clients/aws/retry.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

#include "clients/aws/ec2_regions.h"
#include "context/context.h"
#include "aws_test_util.h"

namespace dravik::clients::aws {
namespace {

using std::chrono::milliseconds;
using testing::RecordedCloud;
using testing::RecordedSession;

std::string ErrorXml(const std::string& code) {
  return "<Response><Errors><Error><Code>" + code + "</Code><Message>m</Message></Error></Errors>"
         "<RequestID>r</RequestID></Response>";
}

TEST(RetryDecision, AnswersByStatusAndCode) {
  struct Case {
    long status;
    const char* code;
    RetryKind want;
  };
  std::vector<Case> cases = {
      {503, "RequestLimitExceeded", RetryKind::Throttle},  // EC2's throttling answer
      {400, "Throttling", RetryKind::Throttle},
      {400, "ThrottlingException", RetryKind::Throttle},
      {509, "BandwidthLimitExceeded", RetryKind::Throttle},
      {403, "RequestThrottled", RetryKind::Throttle},
      {400, "PriorRequestNotComplete", RetryKind::Throttle},
      {400, "ProvisionedThroughputExceededException", RetryKind::Throttle},
      {400, "ThrottledException", RetryKind::Throttle},
      {400, "RequestThrottledException", RetryKind::Throttle},
      {429, "TooManyRequestsException", RetryKind::Throttle},
      {503, "EC2ThrottledException", RetryKind::Throttle},
      {400, "TransactionInProgressException", RetryKind::Throttle},
      {429, "", RetryKind::Throttle},  // too many requests, whatever the code
      {500, "", RetryKind::Transient},
      {500, "InternalError", RetryKind::Transient},
      {502, "", RetryKind::Transient},
      {503, "Unavailable", RetryKind::Transient},
      {504, "", RetryKind::Transient},
      {599, "", RetryKind::Transient},
      {501, "", RetryKind::None},  // not implemented: trying again cannot help
      {401, "AuthFailure", RetryKind::None},
      {403, "SignatureDoesNotMatch", RetryKind::None},
      {400, "InvalidParameterValue", RetryKind::None},
      {400, "throttling", RetryKind::None},  // codes match exactly
      {404, "", RetryKind::None},
      {200, "", RetryKind::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyAnswer(c.status, c.code), c.want) << c.status << " " << c.code;
}

TEST(RetryDecision, TransportFailures) {
  EXPECT_EQ(ClassifyFailure(httpc::Failure::Connect), RetryKind::Transient);
  EXPECT_EQ(ClassifyFailure(httpc::Failure::Timeout), RetryKind::Transient);
  EXPECT_EQ(ClassifyFailure(httpc::Failure::Io), RetryKind::Transient);
  EXPECT_EQ(ClassifyFailure(httpc::Failure::Tls), RetryKind::None);
  EXPECT_EQ(ClassifyFailure(httpc::Failure::Other), RetryKind::None);
}

// One outcome of a scripted conversation: an answer, or a transport
// failure, times attempts in a row.
struct Step {
  long status = 200;
  std::string body;
  httpc::Failure failure = httpc::Failure::None;
  std::size_t times = 1;

  static Step Answer(long status, std::string body, std::size_t times = 1) {
    return Step{status, std::move(body), httpc::Failure::None, times};
  }
  static Step Fail(httpc::Failure f, std::size_t times = 1) { return Step{0, "", f, times}; }
};

void Script(RecordedCloud& cloud, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    if (s.failure != httpc::Failure::None)
      cloud.ThenFail("POST", "/", s.failure, "scripted failure").Times(s.times);
    else
      cloud.Then("POST", "/", s.status, s.body).Times(s.times);
  }
}

// How many attempts a call makes, and how it ends, for scripted answers.
TEST(RetryAttempts, Table) {
  testing::NoOverrides no_overrides;
  const std::string ok = testing::Fixture("ec2/moto_describe_regions.xml");
  struct Case {
    const char* name;
    std::vector<Step> steps;  // one per attempt
    size_t attempts;
    bool ok;
    const char* error;
  };
  std::vector<Case> cases = {
      {"success at once", {Step::Answer(200, ok)}, 1, true, ""},
      {"503 always: four attempts", {Step::Answer(503, ErrorXml("Unavailable"), 4)}, 4, false,
       "DescribeRegions: Unavailable: m"},
      {"500 without a body always", {Step::Answer(500, "", 4)}, 4, false,
       "DescribeRegions: HTTP status 500 without an error code"},
      {"throttled twice, then served", {Step::Answer(503, ErrorXml("RequestLimitExceeded")),
                                        Step::Answer(503, ErrorXml("RequestLimitExceeded")), Step::Answer(200, ok)},
       3, true, ""},
      {"throttled at 400 always", {Step::Answer(400, ErrorXml("Throttling"), 4)}, 4, false,
       "DescribeRegions: Throttling: m"},
      {"served on the last attempt", {Step::Answer(502, ""), Step::Answer(502, ""), Step::Answer(502, ""),
                                      Step::Answer(200, ok)},
       4, true, ""},
      {"AuthFailure: never retried", {Step::Answer(401, ErrorXml("AuthFailure"))}, 1, false,
       "DescribeRegions: AuthFailure: m"},
      {"501: never retried", {Step::Answer(501, "")}, 1, false,
       "DescribeRegions: HTTP status 501 without an error code"},
      {"connection refused always", {Step::Fail(httpc::Failure::Connect, 4)}, 4, false,
       "DescribeRegions: POST request failed: scripted failure"},
      {"broken connection, then served", {Step::Fail(httpc::Failure::Io), Step::Answer(200, ok)}, 2, true, ""},
      {"time-out always", {Step::Fail(httpc::Failure::Timeout, 4)}, 4, false,
       "DescribeRegions: POST request failed: scripted failure"},
      {"refused certificate: never retried", {Step::Fail(httpc::Failure::Tls)}, 1, false,
       "DescribeRegions: POST request failed: scripted failure"},
      {"5xx then a client error ends it", {Step::Answer(503, ""), Step::Answer(400, ErrorXml("InvalidParameter"))},
       2, false, "DescribeRegions: InvalidParameter: m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedCloud cloud;
    std::vector<milliseconds> pauses;
    Script(cloud, c.steps);
    auto client = Ec2Client::New(RecordedSession(cloud, &pauses));
    ASSERT_TRUE(client.ok());
    auto out = DescribeRegions(*client, {});
    const auto requests = cloud.Requests();
    EXPECT_EQ(requests.size(), c.attempts);
    EXPECT_EQ(cloud.StepsLeft(), 0u);
    EXPECT_EQ(pauses.size(), c.attempts - 1);
    EXPECT_EQ(out.ok(), c.ok);
    if (!out.ok()) {
      EXPECT_EQ(out.error().Message(), c.error);
    }
    // Every attempt is signed anew, with the same body.
    for (const auto& r : requests) EXPECT_EQ(r.body, requests[0].body);
  }
}

TEST(RetryBackoff, JitteredExponentialFromTheInjectedBases) {
  RetryPolicy p;
  p.base_delay = milliseconds(30);
  p.throttle_base_delay = milliseconds(500);
  p.max_delay = milliseconds(300000);
  struct Case {
    RetryKind kind;
    int retry;
    double jitter;
    long long want_ms;
  };
  std::vector<Case> cases = {
      {RetryKind::Transient, 0, 0.0, 30},     {RetryKind::Transient, 0, 0.5, 45},
      {RetryKind::Transient, 1, 0.0, 60},     {RetryKind::Transient, 2, 0.0, 120},
      {RetryKind::Transient, 2, 0.999, 239},  {RetryKind::Throttle, 0, 0.0, 500},
      {RetryKind::Throttle, 1, 0.5, 1500},    {RetryKind::Throttle, 2, 0.0, 2000},
      {RetryKind::Throttle, 40, 0.0, 150000},  // past the cap: half the cap, jittered
  };
  for (const auto& c : cases)
    EXPECT_EQ(Backoff(p, c.kind, c.retry, c.jitter).count(), c.want_ms)
        << static_cast<int>(c.kind) << " retry " << c.retry << " jitter " << c.jitter;

  // Pauses of a real call stay within [d, 2d) of the injected bases.
  RecordedCloud cloud;
  std::vector<milliseconds> pauses;
  cloud.Then("POST", "/", 503, ErrorXml("RequestLimitExceeded")).Times(4);
  Session s = RecordedSession(cloud, &pauses);
  s.retry.base_delay = milliseconds(1);
  s.retry.throttle_base_delay = milliseconds(8);
  testing::NoOverrides no_overrides;
  auto client = Ec2Client::New(s);
  ASSERT_TRUE(client.ok());
  (void)DescribeRegions(*client, {});
  ASSERT_EQ(pauses.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    long long d = 8LL << i;
    EXPECT_GE(pauses[i].count(), d);
    EXPECT_LT(pauses[i].count(), 2 * d);
  }
}

// The real transport against a loopback port that nothing listens on.
TEST(RetryAttempts, UnreachableEndpointOverTheRealTransport) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);  // the port is free again: connections are refused

  testing::EnvGuard all("AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(port));
  testing::EnvGuard ec2("AWS_ENDPOINT_URL_EC2", std::nullopt);
  std::vector<milliseconds> pauses;
  auto session = NewSession("AKIDEXAMPLE1234567890", "secret-secret-secret", "us-east-1");
  ASSERT_TRUE(session.ok());
  session->retry.sleep = [&](milliseconds d) { pauses.push_back(d); };
  auto client = Ec2Client::New(*session);
  ASSERT_TRUE(client.ok());
  auto out = DescribeRegions(*client, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "DescribeRegions: POST request failed: Couldn't connect to server");
  EXPECT_EQ(pauses.size(), 3u);
}

// A bound on the whole operation: each attempt gets what is left of it as
// its time-out, and no attempt starts once it has passed.
TEST(RetryAttempts, TheWholeOperationBoundCoversEveryAttempt) {
  testing::NoOverrides no_overrides;
  struct Case {
    const char* name;
    long total_ms;
    long own_timeout_ms;  // the request's own, set by the caller of the operation
    std::size_t attempts;
  };
  // Every attempt takes 150 ms and times out.
  const Case cases[] = {
      {"no bound: four attempts, no time-out added", 0, 0, 4},
      {"400 ms: the third attempt is the last", 400, 0, 3},
      {"a shorter time-out of the request's own stays", 400, 50, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedCloud cloud;
    cloud.ThenFail("POST", "/", httpc::Failure::Timeout, "scripted failure").Times(4).Delay(milliseconds(150));
    Session s = RecordedSession(cloud);
    s.retry.total = milliseconds(c.total_ms);
    s.retry.base_delay = milliseconds(1);
    auto started = std::chrono::steady_clock::now();
    auto out = Send(s, "DescribeRegions", [&]() -> Result<httpc::Request> {
      httpc::Request r;
      r.method = "POST";
      r.url = "http://127.0.0.1:1/";
      r.timeout_ms = c.own_timeout_ms;
      return r;
    });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), "POST request failed: scripted failure");
    const auto requests = cloud.Requests();
    ASSERT_EQ(requests.size(), c.attempts);
    long previous = c.total_ms + 1;
    for (const auto& r : requests) {
      if (c.total_ms == 0) {
        EXPECT_EQ(r.timeout_ms, 0);
      } else if (c.own_timeout_ms > 0) {
        EXPECT_EQ(r.timeout_ms, c.own_timeout_ms);
      } else {
        EXPECT_GT(r.timeout_ms, 0);
        EXPECT_LT(r.timeout_ms, previous);  // what is left shrinks
        previous = r.timeout_ms;
      }
    }
    if (c.total_ms > 0) {
      EXPECT_LT(took, milliseconds(c.total_ms + 300));
    }
  }
}

// The pause between attempts ends when the calling thread's context ends.
TEST(RetryAttempts, PausesEndWithTheCallersContext) {
  testing::NoOverrides no_overrides;
  RecordedCloud cloud;
  cloud.Then("POST", "/", 503, ErrorXml("RequestLimitExceeded")).Times(4);
  Session s = RecordedSession(cloud);
  s.retry.sleep = nullptr;                             // the real wait
  s.retry.throttle_base_delay = milliseconds(20'000);  // far longer than the test
  auto [ctx, cancel] = Context().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(200));
    cancel(Error("the caller closed the connection"));
  });
  auto started = std::chrono::steady_clock::now();
  {
    ContextScope scope(ctx);
    auto client = Ec2Client::New(s);
    ASSERT_TRUE(client.ok());
    (void)DescribeRegions(*client, {});
  }
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_EQ(cloud.Requests().size(), 4u);
}

}  // namespace
}  // namespace dravik::clients::aws
