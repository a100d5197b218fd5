#pragma once
// The service's error value and error record.
//
// An Error is at once an error value (its text is the message alone) and the
// record every controller answers failures with: {"error": text, "code": n}.
// A plain error value carries code 0; FromErr gives it an HTTP status.
//
// Beside its text, an error from a cloud call says what happened in a form
// callers can branch on: its Kind (not found, conflict, ...), the cloud's own
// error code ("InvalidInstanceID.NotFound", "ResourceNotFound", "not_found")
// and the HTTP status the cloud answered with (0 when no answer came). The
// clients fill them where they read a cloud's error; Wrap and FromErr keep
// them. Nothing reads them back out of a text.
//
//   if (err.Kind() == errors::ErrorKind::NotFound) return OK();  // already gone

#include <string>
#include <string_view>
#include <utility>

namespace dravik::errors {

enum class ErrorKind {
  Other,
  NotFound,         // the resource does not exist (or no longer does)
  Conflict,         // it already exists, or its state forbids the change
  Unauthorized,     // the credentials were refused, or lack the permission
  Throttled,        // too many requests
  CouldNotConnect,  // no connection came about (refused, unresolvable host)
  TimedOut,         // the exchange ran out of time
  OutOfRange,       // a well-formed number beyond the range of its type
};

// "NotFound", "Conflict", ... (for logs and tests).
std::string_view KindName(ErrorKind kind);

// The kind an HTTP status alone tells: 404 NotFound, 409 Conflict, 401 and
// 403 Unauthorized, 429 Throttled, anything else Other.
ErrorKind KindOfStatus(long http_status);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}
  // An error of a cloud call: its text, kind, the cloud's code and the HTTP status.
  Error(std::string message, ErrorKind kind, std::string cloud_code = {}, long http_status = 0)
      : message_(std::move(message)), kind_(kind), cloud_code_(std::move(cloud_code)), http_status_(http_status) {}

  const std::string& Message() const { return message_; }
  int Code() const { return code_; }
  // True when this value is an error record with an HTTP status of its own.
  bool IsRecord() const { return code_ != 0; }

  ErrorKind Kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  // The code the cloud (or the transport) gave the failure; empty when none.
  const std::string& CloudCode() const { return cloud_code_; }
  // The status of the cloud's answer; 0 when no answer came.
  long HttpStatus() const { return http_status_; }

  // Sets the kind, the cloud's code and the HTTP status (the text and the record's code unchanged).
  Error& WithCause(ErrorKind kind, std::string cloud_code = {}, long http_status = 0) {
    kind_ = kind;
    cloud_code_ = std::move(cloud_code);
    http_status_ = http_status;
    return *this;
  }
  // Takes the kind, code and status of other (the text and the record's code unchanged).
  Error& KeepCause(const Error& other) {
    kind_ = other.kind_;
    cloud_code_ = other.cloud_code_;
    http_status_ = other.http_status_;
    return *this;
  }

 private:
  std::string message_;
  int code_ = 0;
  ErrorKind kind_ = ErrorKind::Other;
  std::string cloud_code_;
  long http_status_ = 0;
};

// An error record from an error value's text and a status (kind, cloud code
// and the cloud's HTTP status are kept).
inline Error FromErr(const Error& err, int status) {
  Error out(err.Message(), status);
  out.KeepCause(err);
  return out;
}

// Wraps a lower-level error once where the context is known: "context: cause".
inline Error Wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Message().size());
  text.append(context).append(": ").append(cause.Message());
  Error out(std::move(text));
  out.KeepCause(cause);
  return out;
}

inline std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::Conflict: return "Conflict";
    case ErrorKind::Unauthorized: return "Unauthorized";
    case ErrorKind::Throttled: return "Throttled";
    case ErrorKind::CouldNotConnect: return "CouldNotConnect";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::OutOfRange: return "OutOfRange";
    case ErrorKind::Other: break;
  }
  return "Other";
}

inline ErrorKind KindOfStatus(long http_status) {
  switch (http_status) {
    case 404: return ErrorKind::NotFound;
    case 409: return ErrorKind::Conflict;
    case 401:
    case 403: return ErrorKind::Unauthorized;
    case 429: return ErrorKind::Throttled;
    default: return ErrorKind::Other;
  }
}

}  // namespace dravik::errors
