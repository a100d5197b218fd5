#pragma once
// One libcurl-based HTTP client for every cloud. One handle per call: nothing
// is pooled. Errors never carry the URL (hosts and paths can hold caller
// values such as a region, tenant or project), only the method and the
// transport's own text; callers wrap them with the operation's name.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.h"

namespace dravik::clients::httpc {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kReadAbort = static_cast<std::size_t>(-1);

// The most one call keeps of an answer's body, counted after decompression;
// a larger answer fails the call. Streamed bodies (write_body) are not held
// and not bounded.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;
// The time a call may take to set up its connection (TCP and TLS).
inline constexpr long kConnectTimeoutMs = 30'000;
// The longest time a call may go without a byte moving either way. Long
// enough for Compute Engine's operation wait, which answers after about two
// minutes.
inline constexpr long kIdleTimeoutMs = 180'000;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The whole exchange; 0: no limit of its own (the connect and idle bounds
  // still hold).
  long timeout_ms = 0;
  // 0: kConnectTimeoutMs.
  long connect_timeout_ms = 0;
  // 0: kIdleTimeoutMs.
  long idle_timeout_ms = 0;
  // Accept any server certificate (S3-compatible stores with insecure_ssl).
  bool insecure_tls = false;
  // Streaming instead of body strings (object transfers). read_body fills the
  // buffer and returns the bytes written (0 at the end); body_size is the
  // length when known (-1 unknown). write_body receives the body of a 2xx
  // answer and returns false to abort the transfer; the body of any other
  // answer stays in Response::body (the error text comes from it).
  // read_body returns kReadAbort to abort the exchange (a failed read of the
  // source).
  std::function<std::size_t(char* buf, std::size_t len)> read_body;
  long long body_size = -1;
  std::function<bool(const char* data, std::size_t len)> write_body;
  // Byte counters of the request and response bodies.
  std::function<void(std::size_t)> on_request_bytes;
  std::function<void(std::size_t)> on_response_bytes;
  // Asked while the exchange runs (at least about once a second, also while
  // no byte moves); true aborts it with "transfer aborted".
  std::function<bool()> should_abort;
  // The path is data whose empty segments are meant (an S3 object key "a//b").
  bool allow_empty_segments = false;
  // Never through a proxy, whatever http_proxy or all_proxy say (services
  // that must be reached directly, such as instance metadata).
  bool no_proxy = false;
  // Asked while the exchange runs, also before any answer (several times a
  // second); true aborts it.
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  Headers headers;  // names as received; look up with Header()
  std::string body;

  // First header with this name, matched without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

// Performs one HTTP exchange with libcurl. A transport failure (no
// connection, TLS, time-out) is an error "<METHOD> request failed: <reason>"
// whose Kind is CouldNotConnect, TimedOut or Other and whose CloudCode names
// the failure (see Failure); any HTTP status is a Response. A URL whose path
// could name another resource (CheckPath) is refused before any connection.
//
// Bounds: an answer body larger than kMaxAnswerBytes ("the answer is larger
// than 64 MiB", Other), no connection within the connect bound ("no
// connection within 30 s", TimedOut), no byte moving for the idle bound
// ("nothing sent or received for 180 s", TimedOut).
//
// The call follows the calling thread's current context (dravik::Context),
// taken when it starts: under an ended context it is refused before
// connecting, and once the context ends it is aborted within a fraction of a
// second, with the context's cause as the reason. A GET or HEAD is aborted at
// any point; any other method only while its connection is being set up:
// once such a request has gone out it runs to its answer or a bound.
Result<Response> Do(const Request& req);

// The seam every cloud client sends through: one HTTP exchange. An empty
// Transport is Do; tests put a fake in its place (tests/unit/support/recorded.h
// answers from recorded files). A client takes one per account or client and
// sends with Send(transport, req).
using Transport = std::function<Result<Response>(const Request&)>;

// CheckPath, then transport(req), or Do(req) when transport is empty.
Result<Response> Send(const Transport& transport, const Request& req);

// The kind of transport failure that ended an exchange, for callers that retry.
enum class Failure {
  None,     // no transport failure (any HTTP status)
  Connect,  // name resolution or connection set-up failed
  Timeout,  // the exchange ran out of time
  Io,       // the connection broke while sending or receiving, or closed without an answer
  Tls,      // the peer's certificate was refused
  Other,    // anything else (a bad URL, an aborted transfer, ...)
};

// The CloudCode of a transport failure's error: "CouldNotConnect",
// "TimedOut", "ConnectionBroken", "CertificateRefused", "TransportFailed".
std::string_view FailureCode(Failure failure);
// The transport failure an error of a Transport stands for (None when the
// error is no transport failure).
Failure FailureOf(const Error& err);
// The error Do gives for a transport failure: "<METHOD> request failed:
// <reason>" with the failure's kind and code (fakes answer with it too).
Error FailureError(std::string_view method, Failure failure, std::string_view reason);

// No error when the URL's path can be sent as it stands. Refused: a "." or
// ".." segment (libcurl and the clouds' front ends resolve those, "this
// level" and "one level up", so a value placed into a path would name
// another resource) and an empty segment inside the path ("projects//zones":
// a credential field left empty drops its level). A "/" at the end of the
// path is no empty segment. req.allow_empty_segments lifts the second check.
Status CheckPath(const Request& req);

// Whether the URL's path holds a "." or ".." segment.
bool HasDotSegment(std::string_view url);
// Whether the URL's path holds an empty segment ("//") before its last "/".
bool HasEmptySegment(std::string_view url);

// Base URL from an environment variable, else the default. The variable
// is the server's own setting; a request can never move an endpoint.
std::string Endpoint(const char* env_var, std::string_view fallback);

// Percent-encodes s as one path segment (everything but RFC 3986 unreserved).
std::string EscapeSegment(std::string_view s);
// Percent-encodes s for a query or form value (RFC 3986, upper-case hex, space as %20).
std::string EscapeQuery(std::string_view s);
// application/x-www-form-urlencoded value (space as '+').
std::string EscapeForm(std::string_view s);

// Joins a base URL and a path: exactly one '/' between them.
std::string Join(std::string_view base, std::string_view path);

// The standard reason phrase of an HTTP status ("Bad Request" for 400), empty
// for a code without one. Answers over HTTP/2 carry no phrase of their own.
std::string_view StatusText(long status);
// "400 Bad Request" (the code alone when it has no phrase).
std::string StatusLine(long status);

}  // namespace dravik::clients::httpc
