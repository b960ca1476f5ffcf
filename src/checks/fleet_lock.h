#ifndef HOSTPREP_CHECKS_FLEET_LOCK_H_
#define HOSTPREP_CHECKS_FLEET_LOCK_H_

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// A reboot slot is taken from a lock server before the reboot and given back once the host is in
// steady state again; the server hands out a bounded number of slots per group.
inline constexpr std::string_view kFleetLockTake = "/v1/pre-reboot";
inline constexpr std::string_view kFleetLockRelease = "/v1/steady-state";

// One exchange with the lock server: the server's address as given on the command line, the
// operation's path, and who asks.
struct FleetLockCall {
  std::string server;
  std::string_view operation;
  std::string id;
  std::string group;
};

// What the server answered: 200 is the one yes. `reason` is the server's own word for a refusal
// ("KIND: VALUE" from its JSON error document), "" when it gave none that can be read.
struct FleetLockAnswer {
  int status = 0;
  std::string reason;
};

// The request's body: {"client_params":{"id":ID,"group":GROUP}}.
std::string fleetLockBody(std::string_view id, std::string_view group);

// The server's address with the operation's path appended, a trailing slash of the address
// dropped so that the path is not doubled.
std::string fleetLockAddress(std::string_view server, std::string_view operation);

// Why `group` cannot be a lock group, or "" when it can: one or more ASCII letters, digits, '.',
// '_' or '-'. Refused at the command line rather than escaped, so that the group the log shows
// is the one the server sees.
std::string lockGroupFault(std::string_view group);

// The host's ID towards the lock server: 32 lower-case hex digits derived from `machine_id` (the
// text of /etc/machine-id) by HMAC-SHA256 keyed with the machine ID over hostprep's own
// application ID. Stable for the host, it reveals nothing of the machine ID itself and differs
// from the ID any other agent of the host derives with its own application ID, so that hostprep
// never gives back a slot that another agent holds. An error when `machine_id` is not 32 hex
// digits (a trailing line break allowed).
Result<std::string> hostLockId(std::string_view machine_id);

// The server's reason in a refusal's body, "" when the body is not its JSON error document.
std::string fleetLockReason(std::string_view body);

// POSTs `call` the protocol's way, through the proxy the environment names for the address, and
// gives up after `limit`. An error when no answer came (its text without the address's
// password).
Result<FleetLockAnswer> postFleetLock(const FleetLockCall& call, std::chrono::milliseconds limit);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_FLEET_LOCK_H_
