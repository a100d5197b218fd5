#pragma once
// Routes that exist only when the environment asks for them
// (DRAVIK_TEST_ROUTES=1): a handler that throws and one that holds its
// request until a time passes or the request's context ends, so black-box
// tests can check panic recovery, the graceful shutdown and a caller that
// leaves on a live server. Never registered otherwise.

#include <vector>

#include "http/router.h"

namespace dravik::app {

std::vector<http::Route> TestRoutes();

}  // namespace dravik::app
