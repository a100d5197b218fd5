#pragma once
// Helpers of the AWS client tests: a session over recorded answers that
// never sleeps, the environment without endpoint overrides.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/aws/session.h"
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
