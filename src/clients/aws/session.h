#pragma once
// What every AWS client of one call is built from: static credentials, the
// region, the retry policy and the transport; and where each service is
// reached.
//
// Endpoints are the server's own settings, never a request's:
// AWS_ENDPOINT_URL moves every AWS service; AWS_ENDPOINT_URL_EC2 and
// AWS_ENDPOINT_URL_S3 move one service and win over it. Without them a
// service is reached at https://<service>.<region>.amazonaws.com.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "clients/aws/sigv4.h"
#include "clients/http/client.h"
#include "errors/result.h"

namespace dravik::clients::aws {

// The AWS SDKs' default retries: throttling answers, 5xx answers and broken
// connections are tried again, up to max_attempts in all, after a jittered
// exponential pause: attempt n+1 waits base * 2^(n-1) * (1 + a random
// fraction), throttling answers on throttle_base_delay, capped at max_delay.
struct RetryPolicy {
  int max_attempts = 4;
  std::chrono::milliseconds base_delay{30};
  std::chrono::milliseconds throttle_base_delay{500};
  std::chrono::milliseconds max_delay{std::chrono::seconds(300)};
  // The whole operation's bound, every attempt and pause included; 0: none.
  // Each attempt gets what is left of it as its time-out, and no attempt
  // starts once it has passed.
  std::chrono::milliseconds total{0};
  // How a pause is taken; empty: a wait that ends early when the calling
  // thread's context ends (the next attempt is then refused at once).
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct Session {
  Credentials credentials;
  std::string region;
  RetryPolicy retry;
  httpc::Transport transport;  // empty: httpc::Do
};

// A session with static credentials (no session token) for the region.
// Fails when the region is not a bare region name (ValidateRegion).
Result<Session> NewSession(std::string access_key_id, std::string secret_access_key, std::string region);

// No error when the region is made of [a-z0-9-] only (it is placed into host
// names). The error text does not repeat the value.
Status ValidateRegion(std::string_view region);

// Where a service is reached.
struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string host;       // the Host header: host, and ":port" unless the scheme's default
  std::string base_path;  // unescaped path prefix of an override, without a final '/'
  bool overridden = false;

  // The path to sign for a request path of the service ("/" for EC2).
  std::string Path(std::string_view path) const;
  // scheme://host followed by an escaped request target (RequestTarget).
  std::string Url(std::string_view target) const;
};

// service: "ec2", "s3" (lower case). Fails on a malformed override (the text
// names the variable, not its value) or on a region that ValidateRegion refuses.
Result<Endpoint> ResolveEndpoint(std::string_view service, std::string_view region);

}  // namespace dravik::clients::aws
