#include "main/reboot_slot.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "checks/curl_http.h"
#include "checks/fleet_lock.h"
#include "common/logger.h"

namespace hostprep {

namespace {

// How long the run waits between two asks while --reboot-lock-wait lasts.
constexpr std::chrono::seconds kAskEvery{30};
// The longest wait for a slot that one run takes, so that it fits a std::chrono::seconds.
constexpr uint64_t kLongestWait = uint64_t{7} * 24 * 3600;

// The host's ID towards the server, or why it has none.
Result<std::string> lockId(Host& host) {
  if (!host.machineId) return Error{"the host has no machine ID"};
  Result<std::string> text = host.machineId();
  if (!text) return Error{"the machine ID cannot be read: " + text.error().text};
  return hostLockId(*text);
}

// "URL (group G)", the address without its password.
std::string serverAndGroup(const Options& options) {
  return addressWithoutPassword(options.reboot_lock) + " (group " + options.reboot_group + ")";
}

// "" when the server gave the slot; else why not.
std::string ask(const Options& options, Host& host, const std::string& id,
                std::string_view operation) {
  if (!host.fleetLock) return "no lock server can be reached";
  Result<FleetLockAnswer> answer = host.fleetLock(FleetLockCall{.server = options.reboot_lock,
                                                                .operation = operation,
                                                                .id = id,
                                                                .group = options.reboot_group});
  if (!answer) return "no answer: " + answer.error().text;
  if (answer->status == 200) return "";
  std::string why = "HTTP status " + std::to_string(answer->status);
  if (!answer->reason.empty()) why += " (" + answer->reason + ")";
  return why;
}

}  // namespace

void takeRebootSlot(const Options& options, Host& host, RebootStep& reboot) {
  if (options.reboot_lock.empty() || reboot.decision != RebootDecision::kDue) return;
  std::string why;
  if (Result<std::string> id = lockId(host); !id) {
    why = id.error().text;
  } else {
    const std::chrono::seconds limit(
        static_cast<std::chrono::seconds::rep>(std::min(options.reboot_lock_wait, kLongestWait)));
    std::chrono::seconds waited{0};
    while (true) {
      why = ask(options, host, *id, kFleetLockTake);
      if (why.empty()) {
        logLine("Reboot slot granted by " + serverAndGroup(options) + ".");
        return;
      }
      if (waited >= limit || !host.sleep) break;
      const std::chrono::seconds pause = std::min(kAskEvery, limit - waited);
      // A stop signal ends the wait for a slot; nothing is recorded to take back.
      if (host.sleep(pause) != 0) break;
      waited += pause;
    }
  }
  reboot.decision = RebootDecision::kWaitingForSlot;
  reboot.waiting_for = "from " + serverAndGroup(options) + ": " + why;
  logLine("Reboot waiting for a slot " + reboot.waiting_for);
}

void releaseRebootSlot(const Options& options, Host& host) {
  if (options.reboot_lock.empty()) return;
  Result<std::string> id = lockId(host);
  const std::string why = id ? ask(options, host, *id, kFleetLockRelease) : id.error().text;
  if (why.empty()) return;
  logLine("Reboot slot not given back to " + serverAndGroup(options) + ": " + why +
          "; a later run gives it back.");
}

bool noRebootPending(RebootDecision decision) {
  return decision == RebootDecision::kNotAsked || decision == RebootDecision::kNotDue ||
         decision == RebootDecision::kAlreadyRecorded || decision == RebootDecision::kNotNeeded;
}

}  // namespace hostprep
