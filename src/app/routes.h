#pragma once
// The top of the program, the one layer that knows every package: the route
// table and the job-type table that main hands to the server.

#include <string>
#include <string_view>
#include <vector>

#include "auth/credentials.h"
#include "errors/result.h"
#include "http/router.h"
#include "job/job.h"

namespace dravik::app {

// The route groups of every package, in registration order.
std::vector<http::Route> GroupRoutes();

// Every route group in registration order, then GET /supported-images, then
// the test routes when the environment asks for them.
http::Router BuildRoutes();

// The job types: "dummy" and "deploy".
const job::Types& JobTypes();

// The job factory over JobTypes.
dravik::Result<job::JobPtr> NewJob(std::string_view name, const std::string& cloud,
                                   const auth::CredentialsPtr& credentials, std::string body);

}  // namespace dravik::app
