#pragma once
// The base of every route group's controller: the request road around each
// operation (debug line, cloud name, credential check, error-level log of any
// answer that is not 200) and the result builders.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/credentials.h"
#include "cloud/factories.h"
#include "cloud/kind.h"
#include "errors/error.h"
#include "http/request.h"
#include "http/router.h"
#include "json/json.h"

namespace dravik::core {

// {"error": text, "code": number}
json::Value ErrorRecord(const Error& err);

class Controller {
 public:
  // Logs the request, takes the cloud name and checks the credentials. An
  // answer when the request ends here (the operation then does not run).
  std::optional<http::Response> BeginRequest(const http::Request& req);
  // Logs the body of any answer that is not 200 at error level.
  void EndRequest(const http::Request& req, const http::Response& resp);

  const std::string& Cloud() const { return cloud_; }
  // The kind of the cloud name; none for a name that is no cloud.
  std::optional<cloud::Kind> CloudKind() const { return kind_; }
  const auth::CredentialsPtr& Credentials() const { return credentials_; }
  void DisableAuth() { authDisabled_ = true; }

  static http::Response Response(int status, const json::Value& body);
  static http::Response ResponseOK(const json::Value& body) { return Response(200, body); }
  static http::Response ResponseErr(const Error& err) { return Response(err.Code(), ErrorRecord(err)); }
  static http::Response ResponseUnauthorized(const Error& err) { return ResponseErr(errors::FromErr(err, 401)); }
  static http::Response ResponseBadRequest(const Error& err) { return ResponseErr(errors::FromErr(err, 400)); }
  static http::Response ResponseInternalServerError(const Error& err) {
    return ResponseErr(errors::FromErr(err, 500));
  }

  // Records with a field table.
  template <json::Record T>
  static http::Response ResponseOK(const T& body) {
    return Response(200, json::Encode(body));
  }

  // The usual end of an operation: 200 with its output, or 500 with the
  // text of its error.
  template <class T>
  static http::Response Answer(const Result<T>& out) {
    if (!out) return ResponseInternalServerError(out.error());
    return Response(200, json::Encode(*out));
  }

 private:
  std::string cloud_;
  std::optional<cloud::Kind> kind_;
  auth::CredentialsPtr credentials_;
  bool authDisabled_ = false;
};

// Operation of a group controller C: a fresh C per request (a copy of the
// prototype), BeginRequest, the operation, EndRequest.
template <class C>
using Operation = http::Response (C::*)(http::Request&);

// Operation over the package's service: the service of the request's cloud is
// built from the controller's factory table before the operation runs; a
// cloud the table refuses answers 500 with the table's text. The service is
// held by a shared pointer for the operation's run, so that it can hand
// itself (shared_from_this) to work that outlives the request.
template <class C, class S>
using ServiceOperation = http::Response (C::*)(S&, http::Request&);

template <class C, class Run>
http::Route Handle(std::string method, std::string pattern, std::string name, http::Exec exec, C prototype, Run run) {
  http::Route r;
  r.method = std::move(method);
  r.pattern = std::move(pattern);
  r.exec = exec;
  r.name = std::move(name);
  r.handler = [prototype = std::move(prototype), run](http::Request& req) -> http::Response {
    C c = prototype;
    if (auto early = c.BeginRequest(req)) return std::move(*early);
    http::Response resp = run(c, req);
    c.EndRequest(req, resp);
    return resp;
  };
  return r;
}

template <class C>
http::Route Op(std::string method, std::string pattern, Operation<C> op, std::string name,
               http::Exec exec = http::Exec::Blocking, C prototype = C{}) {
  return Handle(std::move(method), std::move(pattern), std::move(name), exec, std::move(prototype),
                [op](C& c, http::Request& req) { return (c.*op)(req); });
}

template <class C, class S>
http::Route Op(std::string method, std::string pattern, ServiceOperation<C, S> op, std::string name,
               http::Exec exec = http::Exec::Blocking) {
  return Handle(std::move(method), std::move(pattern), std::move(name), exec, C{},
                [op](C& c, http::Request& req) -> http::Response {
                  auto service = c.NewSharedService();
                  if (!service) return Controller::ResponseInternalServerError(service.error());
                  return (c.*op)(**service, req);
                });
}

// The base of a resource package's controller: Table is the package's
// factory table (a function giving its cloud::Factories<Service>).
template <class Service, const cloud::Factories<Service>& (*Table)()>
class ServiceController : public Controller {
 public:
  Result<std::unique_ptr<Service>> NewService() const {
    if (CloudKind()) return Table().New(*CloudKind(), Credentials());
    return Table().New(Cloud(), Credentials());
  }
  // The same service held by a shared pointer.
  Result<std::shared_ptr<Service>> NewSharedService() const {
    auto service = NewService();
    if (!service) return service.error();
    return std::shared_ptr<Service>(std::move(*service));
  }
};

}  // namespace dravik::core
