#pragma once
// What the deploy job's files share: the outcome of a stopped run, the
// ticks of its waits, the table of the clouds and the clean-up's record.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deploy/deploy.h"

namespace dravik::deploy {

// The outcome of a run told to stop (time-out, shutdown, clean-up started):
// the queue no longer reads it.
inline constexpr const char* kStopped = "the deploy run was stopped";

// The waits for running machines and for SSH: a tick of 10 seconds, at most
// 60 ticks (the 60th ends the wait).
inline constexpr std::chrono::seconds kTick(10);
inline constexpr int kTicks = 60;

// The user the job logs in as over SSH.
enum class LoginUser : unsigned char {
  KeyName,          // the temporary key's name (the cloud makes that user)
  ImageUser,        // the image's default user
  ImageOrOSUser,    // the image's default user; the request's os_user for an image we do not list
};

// One row per cloud: what the deploy job does differently there.
struct Deploy::CloudRow {
  LoginUser login = LoginUser::ImageUser;
  // The parts of the job's own firewall names ("k3v-fw-<part><cluster>-<id>").
  std::vector<const char*> firewallNameParts;
  // The machines are created with the job's firewall names (the firewalls
  // follow under those names).
  bool namesFirewallsFirst = false;
  // The firewall step with the job's own firewalls and with the caller's;
  // none: the step only tells the ranges.
  FirewallStep createFirewalls = nullptr;
  FirewallStep updateFirewalls = nullptr;
  // The cloud has a subnet service whose ranges join the firewalls' sources.
  bool subnetRanges = false;
  // The request's subnet must hand out public addresses (or the network be private).
  bool checksSubnet = false;
  // A machine without a public address gets the hint about the subnet option.
  bool publicAddressHint = false;
  // The root partitions of some images are grown after the first login.
  bool growsRootPartitions = false;
  // How the cloud fingerprints the temporary public key.
  Result<std::string> (*fingerprint)(std::string_view line) = nullptr;
};

// What the clean-up after failure removes.
struct Deploy::Leftovers {
  std::vector<vm::Instance> machines;
  std::vector<firewall::Instance> firewalls;
  std::optional<keys::KeyPair> key;
  std::string keyName;
  vm::VM* vms = nullptr;
  firewall::Firewall* fws = nullptr;
};

}  // namespace dravik::deploy
