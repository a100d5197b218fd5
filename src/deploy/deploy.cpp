#include "deploy/deploy.h"

namespace dravik::deploy {

Deploy::Deploy(job::CommonJobPtr record, std::shared_ptr<DeployInput> input, Env environment)
    : EmbeddedJob(std::move(record)), env(std::move(environment)), data(std::move(input)) {}

Deploy::~Deploy() = default;

std::vector<vm::Instance> Deploy::Instances() const {
  std::shared_lock lock(record().Lock());
  return instances;
}

std::vector<firewall::Instance> Deploy::Firewalls() const {
  std::shared_lock lock(record().Lock());
  return firewalls;
}

bool Deploy::keepCreatedFirewall(const firewall::Instance& fw) {
  std::unique_lock lock(record().Lock());
  if (cleanStarted) return false;
  firewalls.push_back(fw);
  return true;
}

dravik::Status Deploy::Run(const job::Context&) { return Error("deploy job is not available in this build"); }
dravik::Status Deploy::CleanOK(const job::Context&) { return OK(); }
dravik::Status Deploy::CleanError(const job::Context&) { return OK(); }

}  // namespace dravik::deploy
