/*
 * Reads an AWS error answer and sorts it into the program's error kinds. ParseApiError takes code
 * and message from the XML body; ApiErrorKind then weighs that code with the HTTP status, the code
 * coming first.
 */
#include "clients/aws/api_error.h"

#include <array>

#include "clients/aws/retry.h"
#include "clients/http/xml.h"
#include "text/text.h"

namespace dravik::clients::aws {

namespace {

// Depth-first search in document order, with the root at depth 0; the limit bounds the recursion.
// EC2's Response/Errors/Error is met at depth 2. An Error whose code is blank after trimming is
// not accepted, but its children are still searched.
std::optional<ApiError> FindError(const httpc::XmlNode& n, int depth) {
  if (depth > httpc::kMaxDescent) return std::nullopt;
  if (n.Name() == "Error") {
    ApiError e;
    e.code = std::string(text::TrimSpace(n.Text("Code")));
    e.message = std::string(text::TrimSpace(n.Text("Message")));
    if (!e.code.empty()) return e;
  }
  for (const httpc::XmlNode& c : n.Elements())
    if (auto e = FindError(c, depth + 1)) return e;
  return std::nullopt;
}

}  // namespace

ErrorKind ApiErrorKind(long status, std::string_view code) {
  // Codes go before the status because EC2 answers many different failures with 400:
  // InvalidVolume.NotFound with status 400 is NotFound here.
  if (code.ends_with(".NotFound") || code.ends_with("NotFound") || code.starts_with("NoSuch"))
    return ErrorKind::NotFound;
  if (code.ends_with(".Duplicate") || code.find("AlreadyExists") != std::string_view::npos ||
      code == "BucketAlreadyOwnedByYou" || code.ends_with(".InUse") || code == "VolumeInUse" ||
      code == "DependencyViolation" || code == "IncorrectState" || code == "IncorrectInstanceState" ||
      code == "IdempotentParameterMismatch" || code == "BucketNotEmpty")
    return ErrorKind::Conflict;
  static constexpr std::array<std::string_view, 9> kRefused = {
      "AuthFailure",          "UnauthorizedOperation", "AccessDenied",  "InvalidClientTokenId", "SignatureDoesNotMatch",
      "InvalidAccessKeyId",   "OptInRequired",         "ExpiredToken",  "RequestExpired"};
  for (auto c : kRefused)
    if (c == code) return ErrorKind::Unauthorized;
  if (IsThrottleCode(code) || code == "SlowDown") return ErrorKind::Throttled;
  return KindOfStatus(status);
}

std::optional<ApiError> ParseApiError(std::string_view body) {
  auto doc = httpc::XmlDocument::Parse(body);
  if (!doc) return std::nullopt;
  return FindError(doc->Root(), 0);
}

}  // namespace dravik::clients::aws
