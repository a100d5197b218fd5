#pragma once
// Settings shared by every Azure client of one account: endpoints, the
// transport, the retry and polling policies. Production code takes
// Options::FromEnvironment(); tests swap the transport, the sleeper and the
// timings.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/http/client.h"
#include "errors/result.h"

namespace dravik::clients::azure {

// The public Azure cloud.
inline constexpr std::string_view kPublicAuthorityHost = "https://login.microsoftonline.com/";
inline constexpr std::string_view kPublicResourceManager = "https://management.azure.com/";
// The audience of Resource Manager tokens (the "resource" of the token request).
inline constexpr std::string_view kResourceManagerAudience = "https://management.azure.com/";
// Environment variables that move the endpoints (server-side settings only).
inline constexpr const char* kAuthorityHostEnv = "AZURE_AUTHORITY_HOST";
inline constexpr const char* kResourceManagerEnv = "AZURE_RESOURCE_MANAGER_ENDPOINT";

// Waits the given time (std::this_thread::sleep_for unless a test swaps it).
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Resource Manager retries, as the Azure SDK does by default: 408, 429, 500,
// 502, 503 and 504 are sent again up to max_retries times. Each wait is the
// answer's Retry-After when it has one, else delay doubled per retry; no wait
// is longer than max_delay.
struct RetryOptions {
  int max_retries = 3;
  std::chrono::milliseconds delay{800};
  std::chrono::milliseconds max_delay{60'000};
};

// Long-running operations: a poll waits the last answer's Retry-After, else
// delay; no wait is longer than max_delay; the whole wait ends with an error
// after timeout.
struct PollOptions {
  std::chrono::milliseconds delay{60'000};
  std::chrono::milliseconds max_delay{60'000};
  std::chrono::milliseconds timeout{15 * 60'000};
};

struct Options {
  std::string authority_host{kPublicAuthorityHost};
  std::string resource_manager{kPublicResourceManager};
  httpc::Transport transport;  // empty: clients::httpc::Do
  Sleeper sleep;        // empty: a wait that ends with the calling thread's context
  RetryOptions retry;
  PollOptions poll;

  // The public cloud, with the endpoints moved by AZURE_AUTHORITY_HOST and
  // AZURE_RESOURCE_MANAGER_ENDPOINT when they are set.
  static Options FromEnvironment();

  // The transport and the sleeper to use (the defaults when not set).
  Result<httpc::Response> Send(const httpc::Request& req) const;
  void Sleep(std::chrono::milliseconds d) const;
};

// Takes credential values out of texts that the cloud wrote (error messages of
// Active Directory and Resource Manager quote application, tenant and
// subscription ids, and resource group names). Every occurrence of a value is
// replaced by "***". A name (a resource group's, often a short word) is
// replaced only where it stands whole: not next to a letter, digit or one of
// "_-.()", the characters such a name may hold.
class Redactor {
 public:
  Redactor() = default;
  explicit Redactor(std::vector<std::string> values, std::vector<std::string> names = {});
  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> values_;  // longest first
  std::vector<std::string> names_;   // longest first
};

}  // namespace dravik::clients::azure
