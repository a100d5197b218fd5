#pragma once
// An EC2 endpoint on loopback for tests of the services built on the AWS
// account: each Action is answered with a scripted status and body (recorded
// answers), every call is recorded, and AWS_ENDPOINT_URL_EC2 points at it
// while the object lives.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "aws_test_util.h"
#include "../../support/loopback_http.h"

namespace dravik::clients::aws::testing {

class Ec2Loopback {
 public:
  Ec2Loopback()
      : server_(std::make_unique<dravik::testing::LoopbackHttp>([this](const auto& req) { return Answer(req); })),
        ec2_("AWS_ENDPOINT_URL_EC2", server_->Url()) {}

  // Answers action with status and body from now on.
  void On(const std::string& action, int status, std::string body) {
    std::scoped_lock lock(mu_);
    answers_[action] = {status, std::move(body)};
  }

  // The bodies of the calls received, in order.
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& c : server_->Calls()) out.push_back(c.body);
    return out;
  }
  // The actions of the calls received, in order.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (const auto& b : Bodies()) out.push_back(FormValue(b, "Action"));
    return out;
  }

  // Credentials of the region the answers are made for.
  static auth::CredentialsPtr Creds(std::string region = "eu-west-1") { return AccountCreds(std::move(region)); }

 private:
  dravik::testing::LoopbackHttp::Resp Answer(const dravik::testing::LoopbackHttp::Req& req) {
    std::string action = FormValue(req.body, "Action");
    std::scoped_lock lock(mu_);
    auto it = answers_.find(action);
    if (it == answers_.end())
      return {400,
              "<Response><Errors><Error><Code>InvalidAction</Code><Message>not scripted: " + action +
                  "</Message></Error></Errors></Response>",
              "text/xml"};
    return {it->second.first, it->second.second, "text/xml"};
  }

  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::unique_ptr<dravik::testing::LoopbackHttp> server_;
  EnvGuard all_{"AWS_ENDPOINT_URL", std::nullopt};
  EnvGuard ec2_;
};

}  // namespace dravik::clients::aws::testing
