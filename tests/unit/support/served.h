#pragma once
// A RecordedCloud's answers served on a loopback port, for code under test
// that makes a client of its own from the credentials and so reaches its
// cloud only through an endpoint variable. The requests land in the same
// RecordedCloud, in order with those its transport received in process. A
// request nothing answers gets 400 and the reason as text.

#include <string>

#include "loopback_http.h"
#include "recorded.h"

namespace dravik::testing {

class ServedOnLoopback {
 public:
  explicit ServedOnLoopback(const RecordedCloud& cloud)
      : send_(cloud.Transport()), server_([this](const LoopbackHttp::Req& r) { return Answer(r); }) {}

  std::string Url() const { return server_.Url(); }

 private:
  LoopbackHttp::Resp Answer(const LoopbackHttp::Req& r) const {
    clients::httpc::Request req;
    req.method = r.method;
    req.url = server_.Url() + r.path + (r.query.empty() ? "" : "?" + r.query);
    req.body = r.body;
    for (const auto& [name, value] : r.headers) req.headers.emplace_back(name, value);
    auto out = send_(req);
    if (!out.ok()) return {400, out.error().Message(), "text/plain"};
    std::string type = out->Header("Content-Type");
    return {static_cast<int>(out->status), out->body, type.empty() ? "application/json" : type};
  }

  clients::httpc::Transport send_;
  LoopbackHttp server_;  // last: its thread may answer as soon as it is made
};

}  // namespace dravik::testing
