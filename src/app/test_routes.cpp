#include "app/test_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "context/context.h"
#include "core/controller.h"
#include "log/log.h"

namespace dravik::app {

namespace {

class PanicController : public core::Controller {
 public:
  http::Response GetPanic(http::Request&) { throw std::runtime_error("handler failed on purpose"); }
  // Holds the request for ?ms= milliseconds (at most a minute) or until the
  // request's context ends, logs which at info level, then answers 200, or
  // 500 with the context's cause when it ended first.
  http::Response GetSleep(http::Request& req) {
    long ms = std::clamp(std::strtol(req.Query("ms").c_str(), nullptr, 10), 0L, 60000L);
    Context ctx = Context::Current();
    auto start = std::chrono::steady_clock::now();
    if (ctx.WaitFor(std::chrono::milliseconds(ms))) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      Error cause = ctx.Cause().value_or(Canceled());
      log::Infof("test-sleep: context ended after {} ms: {}", waited.count(), cause.Message());
      return ResponseInternalServerError(cause);
    }
    log::Infof("test-sleep: slept {} ms", ms);
    return ResponseOK(json::Value("slept"));
  }
};

}  // namespace

std::vector<http::Route> TestRoutes() {
  const char* on = std::getenv("DRAVIK_TEST_ROUTES");
  if (!on || std::string_view(on) != "1") return {};
  return {core::Op<PanicController>("GET", "/{cloud}/test-panic", &PanicController::GetPanic,
                                    "http.PanicController.GetPanic", http::Exec::Inline),
          core::Op<PanicController>("GET", "/{cloud}/test-panic-blocking", &PanicController::GetPanic,
                                    "http.PanicController.GetPanic", http::Exec::Blocking),
          core::Op<PanicController>("GET", "/{cloud}/test-sleep", &PanicController::GetSleep,
                                    "http.PanicController.GetSleep", http::Exec::Blocking)};
}

}  // namespace dravik::app
