#ifndef HOSTPREP_CONFIG_STATUS_RECORD_H_
#define HOSTPREP_CONFIG_STATUS_RECORD_H_

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace hostprep {

// The status document: when hostprep first ran on this host and which tasks are done.
struct SystemStatus {
  std::string DeployedAt;
  bool Rebooted = false;
};
struct RpmRepositoriesStatus {
  bool Add = false;
  bool Remove = false;
};
struct RpmPackagesStatus {
  bool Update = false;
  bool Override = false;
  bool Install = false;
  bool Uninstall = false;
};
struct SystemdUnitsStatus {
  bool Enable = false;
  bool Disable = false;
  bool Mask = false;
};
struct DockerImagesStatus {
  bool Pull = false;
};

// The items one recorded slot was recorded for, as the configuration listed them then: the
// names of its list, or the override pairs.
struct SlotCoverage {
  std::vector<std::string> Names = {};
  std::vector<OverridePair> Pairs = {};

  bool operator==(const SlotCoverage& other) const = default;
};

// What the flags alone cannot say, kept in one section after them. A flag names a step as done;
// the ledger says what the step covered, so that a later run can tell items added to the
// configuration since then from items already done.
// Whether the package work recorded since the last reboot needs one, kept under
// --reboot-when-needed: a run whose reboot is held back or blocked must not lose a need that the
// retry cannot see again (the retry changes nothing on the reboot list).
struct RebootNeedRecord {
  bool Needed = false;
  std::string Slot = {};    // the package slot whose work made it needed ("rpm_packages.install")
  std::string Reason = {};  // "glibc 2.39-1 → 2.39-5"

  bool operator==(const RebootNeedRecord& other) const = default;
};

// The reboot as the run that recorded it saw the host: `rebooted: true` says that a reboot was
// handed over, not that the host went down, so the next run compares the boot it runs in with
// the one that asked. Kept after the reboot is confirmed, so that the ledger says so.
struct RebootAskedRecord {
  std::string BootId = {};      // the boot that asked; empty when it could not be read
  std::string AskedAt = {};     // the host's clock then, in deployed_at's form
  std::string Deployment = {};  // ostree: the checksum of the deployment expected to boot
  // The recordings within BootId that no new boot followed, this one included.
  int Attempts = 0;
  // Set by the run that took the record back for the last time within BootId: no run asks again
  // in that boot, and a new boot counts as the reboot the operator was asked for.
  bool StoppedAsking = false;
  std::string ConfirmedIn = {};  // the boot that came up, once a run confirmed it; empty until then

  bool confirmed() const { return !ConfirmedIn.empty(); }
  bool operator==(const RebootAskedRecord& other) const = default;
};

// The kernel's boot id: 36 characters, hex digits and four dashes.
inline constexpr std::size_t kBootIdLength = 36;
// The longest deployment checksum a reboot record keeps (ostree's are 64 hex digits).
inline constexpr std::size_t kLongestDeployment = 128;

// How many unconfirmed recordings of the reboot one boot sees before no run asks again in it:
// a host whose boot id never changes (a container) must not ask forever.
inline constexpr int kRebootAttemptLimit = 3;

// A count of attempts as a status file gives it, any number: a hand's 2.0 counts 2, and what no
// count can be (negative, not a number) counts none.
inline int attemptCount(double number) {
  if (!(number > 0)) return 0;
  if (number >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(number);
}

struct StatusLedger {
  // By status key. A recorded slot that has no entry was recorded by a run that kept no ledger
  // (an older binary, or before the ledger existed); its items are then taken from the host.
  std::map<std::string, SlotCoverage, std::less<>> Covered;
  // nullopt: no run with --reboot-when-needed decided it since the last reboot.
  std::optional<RebootNeedRecord> RebootNeed = std::nullopt;
  // nullopt: no reboot was recorded since the ledger held one (or before boot ids were kept).
  std::optional<RebootAskedRecord> RebootAsked = std::nullopt;

  bool empty() const { return Covered.empty() && !RebootNeed && !RebootAsked; }
};

struct ConfigInit {
  SystemStatus System;
  RpmRepositoriesStatus RpmRepositories;
  RpmPackagesStatus RpmPackages;
  SystemdUnitsStatus SystemdUnits;
  DockerImagesStatus DockerImages;
  StatusLedger Ledger;
};

// The section after the flags that holds the ledger, and its keys.
inline constexpr std::string_view kLedgerSection = "ledger";
inline constexpr std::string_view kLedgerCoveredKey = "covered";
inline constexpr std::string_view kLedgerRebootKey = "reboot";
// The fields of the reboot's part beside the need's: RebootAskedRecord's, in their written order.
inline constexpr std::string_view kRebootBootIdKey = "boot_id";
inline constexpr std::string_view kRebootAskedAtKey = "asked_at";
inline constexpr std::string_view kRebootDeploymentKey = "deployment";
inline constexpr std::string_view kRebootAttemptsKey = "attempts";
inline constexpr std::string_view kRebootStoppedKey = "stopped_asking";
inline constexpr std::string_view kRebootConfirmedKey = "confirmed_in";

// One flag of the status file: its status key, the YAML section and key it is written under, and
// where it lives in the record. The reboot's flag and those of the slot registry (slots.h).
struct StatusFlag {
  std::string_view key;      // "RpmPackagesInstall"
  std::string_view section;  // "rpm_packages"
  std::string_view field;    // "install"
  bool& (*flag)(ConfigInit&);
};

// In the written order of the status file.
extern const std::span<const StatusFlag> kStatusFlags;

// The flag named by `key` (exact, case-sensitive), or nullptr.
const StatusFlag* findStatusFlag(std::string_view key);

// The one flag that is not a slot's: the reboot, which the driver records itself.
inline constexpr std::string_view kSystemRebooted = "SystemRebooted";

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_STATUS_RECORD_H_
