#pragma once
// Helpers of the AWS tests: a session and an account over recorded answers
// (a session never sleeps), form values, the environment without endpoint
// overrides.

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/credentials.h"
#include "clients/aws/session.h"
#include "cloud/aws.h"
#include "../../support/env_guard.h"
#include "../../support/recorded.h"

namespace dravik::clients::aws::testing {

inline std::string Fixture(const std::string& rel) {
  std::ifstream f(std::filesystem::path(DRAVIK_FIXTURES_DIR) / "aws" / rel, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

using dravik::testing::EnvGuard;
using dravik::testing::RecordedCloud;

// A session whose requests go to cloud (its steps and rules answer them) and
// whose pauses between attempts are added to pauses instead of slept.
inline Session RecordedSession(const RecordedCloud& cloud, std::vector<std::chrono::milliseconds>* pauses = nullptr,
                               std::string region = "eu-west-1") {
  Session s;
  s.credentials = Credentials{"AKIDEXAMPLE1234567890", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  s.region = std::move(region);
  s.retry.sleep = [pauses](std::chrono::milliseconds d) {
    if (pauses != nullptr) pauses->push_back(d);
  };
  s.transport = cloud.Transport();
  return s;
}

// s with its %XX escapes decoded.
inline std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded name/value pairs of a form body, in order.
inline std::vector<std::pair<std::string, std::string>> FormPairs(const std::string& body) {
  const auto decode = PercentDecode;
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = body;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

inline std::string FormValue(const std::string& body, const std::string& key) {
  for (const auto& [k, v] : FormPairs(body))
    if (k == key) return v;
  return {};
}

// Credentials of an AWS account, of the region the recorded answers are made for.
inline auth::CredentialsPtr AccountCreds(std::string region = "eu-west-1") {
  auto c = std::make_shared<auth::Credentials>();
  c->AwsAccessKeyId = "AKIDEXAMPLE1234567890";
  c->AwsAccessKeySecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  c->AwsAccessKeyRegion = std::move(region);
  return c;
}

// An AWS account whose calls cloud answers (EC2 Query calls by their Action,
// OnActionBody), for the tests of the services built on the account.
inline std::shared_ptr<cloud::Aws> RecordedAccount(const RecordedCloud& cloud, std::string region = "eu-west-1") {
  return std::make_shared<cloud::Aws>(AccountCreds(std::move(region)), cloud.Transport());
}

// The form bodies of the requests cloud received, in order.
inline std::vector<std::string> Bodies(const RecordedCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.Requests()) out.push_back(r.body);
  return out;
}
// The EC2 Actions of the requests cloud received, in order.
inline std::vector<std::string> Actions(const RecordedCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.Requests()) out.push_back(RecordedCloud::ActionOf(r));
  return out;
}

inline std::string Header(const httpc::Request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

// No endpoint override for the scope.
struct NoOverrides {
  EnvGuard all{"AWS_ENDPOINT_URL", std::nullopt};
  EnvGuard ec2{"AWS_ENDPOINT_URL_EC2", std::nullopt};
  EnvGuard s3{"AWS_ENDPOINT_URL_S3", std::nullopt};
};

}  // namespace dravik::clients::aws::testing
