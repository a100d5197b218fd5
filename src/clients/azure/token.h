#pragma once
// Azure Active Directory service-principal tokens (client credentials, the
// v1 token endpoint "API version 1.0") and the bearer authoriser over them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clients/azure/options.h"
#include "errors/result.h"

namespace dravik::clients::azure {

// The OAuth endpoints of one tenant.
struct OAuthConfig {
  // {authority}/{tenant}/oauth2/token?api-version=1.0, the tenant escaped as one path segment.
  std::string token_endpoint;
};

// Fails with "parameter 'tenantID' cannot be empty" for an empty tenant.
Result<OAuthConfig> NewOAuthConfig(std::string_view authority_host, std::string_view tenant,
                                   std::string_view api_version = "1.0");

// A token provider for one service principal and one resource. The token is
// fetched on first use and again when it is within kRefreshMargin of its
// expiry. One fetch runs at a time: callers that arrive during a fetch wait
// for it and share its outcome. A failed fetch is tried again by the next caller.
class ServicePrincipalToken {
 public:
  static constexpr std::chrono::seconds kRefreshMargin{300};

  // Fails with "parameter 'clientID' cannot be empty" / "parameter 'secret'
  // cannot be empty" / "parameter 'resource' cannot be empty".
  static Result<std::shared_ptr<ServicePrincipalToken>> New(OAuthConfig config, std::string client_id,
                                                            std::string secret, std::string resource,
                                                            Options options, Redactor redactor);

  // A valid access token, or the failure of fetching one. The failure's text
  // carries Active Directory's error code and description (credential values
  // taken out), never the secret; its code is the HTTP status of the token
  // answer (0 when no answer came).
  Result<std::string> Token();

 private:
  ServicePrincipalToken(OAuthConfig config, std::string client_id, std::string secret, std::string resource,
                        Options options, Redactor redactor);
  struct Fresh {
    std::string access_token;
    std::chrono::steady_clock::time_point expires;
  };
  Result<Fresh> Fetch() const;
  bool Valid() const;

  const OAuthConfig config_;
  const std::string client_id_;
  const std::string secret_;
  const std::string resource_;
  const Options options_;
  const Redactor redactor_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool fetching_ = false;
  unsigned long generation_ = 0;  // raised when a fetch ends
  std::optional<Fresh> token_;
  std::optional<Error> last_error_;  // outcome of the last fetch when it failed
};

// Puts "Authorization: Bearer <token>" on Resource Manager requests.
class BearerAuthorizer {
 public:
  explicit BearerAuthorizer(std::shared_ptr<ServicePrincipalToken> token) : token_(std::move(token)) {}

  // The header value "Bearer <token>", or the token failure wrapped as
  // "azure.BearerAuthorizer#WithAuthorization: Failed to refresh the Token: StatusCode=N -- Original Error: ..."
  // (the code of the result stays the token answer's status).
  Result<std::string> Header() const;

 private:
  std::shared_ptr<ServicePrincipalToken> token_;
};

}  // namespace dravik::clients::azure
