/*
 * Lets the client code run its real retry and polling logic with no network and no real waiting. A
 * test scripts answers on cloud, calls arm() or options(), and afterwards reads the recorded
 * requests and waits. Callers made from one TestSetup share both records. LogCapture replaces the
 * process-wide logger while it lives.
 */
#pragma once
// Helpers of the Azure client tests: answers, recorded files, a token answer,
// options and a Resource Manager caller over recorded answers, a log capture.

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clients/azure/arm.h"
#include "clients/azure/options.h"
#include "clients/azure/token.h"
#include "log/log.h"
#include "../../support/recorded.h"

namespace dravik::clients::azure::testing {

inline httpc::Response Resp(long status, std::string body, httpc::Headers headers = {}) {
  httpc::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A file that can't be opened gives an empty string, not an error. Binary mode keeps line endings
// as recorded.
inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DRAVIK_FIXTURES_DIR) + "/azure_arm/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// expires_in is written as a JSON string, so 3600 becomes "3600". The token is inserted unescaped
// and must not contain quotes or backslashes.
inline std::string TokenBody(int expires_in, const std::string& token = "tok-1") {
  return R"({"token_type":"Bearer","expires_in":")" + std::to_string(expires_in) + R"(","access_token":")" + token +
         R"("})";
}

// Options over recorded answers (cloud); waits are recorded, not slept.
struct TestSetup {
  dravik::testing::RecordedCloud cloud{"azure_arm"};
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::mutex> waits_mu = std::make_shared<std::mutex>();

  Options options() const {
    Options o;
    o.authority_host = "https://login.microsoftonline.com/";
    o.resource_manager = "https://management.azure.com/";
    o.transport = cloud.Transport();
    // The callback holds its own references instead of `this`, so recording still works if the
    // options outlive the setup.
    auto w = waits;
    auto mu = waits_mu;
    o.sleep = [w, mu](std::chrono::milliseconds d) {
      // Guards the writers; tests read *waits without the lock and so must do it after the calls
      // have returned.
      std::scoped_lock lock(*mu);
      w->push_back(d);
    };
    // The wait between polls when an answer brings no Retry-After.
    o.poll.delay = std::chrono::milliseconds(5000);
    o.poll.max_delay = std::chrono::milliseconds(60000);
    o.poll.timeout = std::chrono::milliseconds(10 * 60000);
    return o;
  }

  // The usual token answer.
  dravik::testing::RecordedCloud& OnToken(int expires_in = 3600) {
    return cloud.OnBody("POST", "/oauth2/token", 200, TokenBody(expires_in));
  }

  std::shared_ptr<Arm> arm(const std::string& subscription = "sub-1") const {
    Options o = options();
    // These values are masked as "***" in messages, which expected error texts have to reflect.
    Redactor redact({"app-id-1", "secret-1", "tenant-1", subscription});
    auto cfg = NewOAuthConfig(o.authority_host, "tenant-1");
    auto token = ServicePrincipalToken::New(*cfg, "app-id-1", "secret-1", std::string(kResourceManagerAudience), o,
                                            redact);
    auto auth = std::make_shared<BearerAuthorizer>(*token);
    return std::make_shared<Arm>(o.resource_manager, subscription, auth, o, redact);
  }
};

// Captures log lines for the life of the object.
class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string text;
  };
  // The old logger is fetched before the sink is installed, so the destructor can put it back.
  // Overlapping captures must end in reverse order.
  LogCapture() : sink_(std::make_shared<Sink>()), previous_(log::Get()) { log::Set(sink_); }
  ~LogCapture() { log::Set(previous_); }
  std::vector<Line> Lines() const {
    std::scoped_lock lock(sink_->mu);
    return sink_->lines;
  }

 private:
  struct Sink final : log::Logger {
    mutable std::mutex mu;
    std::vector<Line> lines;
    // Accepts lines of each level, so a test sees debug output too.
    bool Enabled(log::Level) const override { return true; }
    void Write(log::Level level, std::string_view message) override {
      std::scoped_lock lock(mu);
      lines.push_back({level, std::string(message)});
    }
    void Flush() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<log::Logger> previous_;
};

}  // namespace dravik::clients::azure::testing
