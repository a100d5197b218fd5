#include "deploy/deploy.h"

namespace dravik::deploy {

dravik::Status Deploy::setupFirewalls(const job::Context&) { return Error("firewall step not built yet"); }

}  // namespace dravik::deploy
