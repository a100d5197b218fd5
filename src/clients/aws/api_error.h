#pragma once
// The error answers of the AWS APIs (XML) and the kinds their codes stand for.

#include <optional>
#include <string>
#include <string_view>

#include "errors/result.h"

namespace dravik::clients::aws {

// An error answer of an AWS API.
struct ApiError {
  std::string code;
  std::string message;  // trimmed
};

// The first <Error> element holding a <Code>, wherever it sits: EC2's
// Response/Errors/Error, the query protocol's ErrorResponse/Error and S3's
// root <Error> alike. Nothing when the body is no such XML.
std::optional<ApiError> ParseApiError(std::string_view body);

// The kind of an AWS error by its code, else by the HTTP status:
//   NotFound      "*.NotFound" (InvalidInstanceID.NotFound), "NoSuch*" (NoSuchBucket)
//   Conflict      "*.Duplicate", "*AlreadyExists*", "*.InUse", DependencyViolation, ...
//   Unauthorized  AuthFailure, UnauthorizedOperation, AccessDenied, ...
//   Throttled     the throttling codes of the SDKs (RequestLimitExceeded, Throttling, SlowDown, ...)
ErrorKind ApiErrorKind(long status, std::string_view code);

}  // namespace dravik::clients::aws
