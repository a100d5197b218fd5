// The bytes of one connection through the whole request parser, the route
// table and the answer writer, as the server runs them: no crash, every
// answer well formed, nothing read past a refused request, and every body
// byte given back to the shared budget. The first byte picks how the input is
// split into reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/dispatch.h"
#include "http/router.h"
#include "http/wire.h"

namespace {

using dravik::http::RequestReader;

dravik::http::Router& Table() {
  static dravik::http::Router* r = [] {
    auto* router = new dravik::http::Router();
    auto echo = [](dravik::http::Request& req) {
      return dravik::http::Response{200, "application/json; charset=utf-8", req.body};
    };
    for (const char* p : {"/{cloud}/support", "/{cloud}/vm", "/{cloud}/vm/{id}", "/{cloud}/job/{id}",
                          "/supported-images"})
      for (const char* m : {"GET", "POST", "DELETE", "PUT"})
        router->Add(dravik::http::Route{m, p, echo, dravik::http::Exec::Inline, p});
    return router;
  }();
  return *r;
}

void CheckAnswer(const std::string& out) {
  if (out.rfind("HTTP/1.", 0) != 0 || out.find("\r\n\r\n") == std::string::npos) std::abort();
}

// One connection's bytes, read piece bytes at a time, as the server serves them.
void Connection(std::size_t piece, std::string_view rest) {
  RequestReader reader;
  int answered = 0;
  for (;;) {
    switch (reader.state()) {
      case RequestReader::State::Done: {
        if (answered++ > 1000) return;
        unsigned version = reader.Version();
        bool keep = reader.KeepAlive();
        auto req = reader.Take();
        if (req.body.size() > dravik::http::kBodyLimit) std::abort();
        const auto* route = dravik::http::Resolve(Table(), req);
        auto resp = route ? dravik::http::Run(*route, req) : dravik::http::NotFound();
        CheckAnswer(dravik::http::SerializeAnswer(std::move(resp), version, keep));
        if (!keep) return;
        reader.Next();
        continue;
      }
      case RequestReader::State::Reject: {
        auto resp = reader.Rejection();
        if (resp.status < 400) std::abort();
        CheckAnswer(dravik::http::SerializeAnswer(std::move(resp), 11, false));
        return;
      }
      case RequestReader::State::Closed:
        return;
      case RequestReader::State::NeedMore:
        break;
    }
    if (rest.empty()) {
      reader.ReceivedEof();
      if (reader.state() == RequestReader::State::NeedMore) std::abort();
      continue;
    }
    auto [p, room] = reader.ReadSpace();
    if (room == 0) std::abort();  // a full buffer is always refused
    std::size_t n = std::min({room, piece, rest.size()});
    std::copy(rest.data(), rest.data() + n, p);
    rest.remove_prefix(n);
    reader.Received(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Connection(1 + data[0] % 64, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  // However the connection went, its body bytes went back to the budget.
  if (dravik::http::SharedBodyBudget().Held() != 0) std::abort();
  return 0;
}
