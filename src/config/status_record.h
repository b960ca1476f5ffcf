#ifndef HOSTPREP_CONFIG_STATUS_RECORD_H_
#define HOSTPREP_CONFIG_STATUS_RECORD_H_

#include <functional>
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

struct StatusLedger {
  // By status key. A recorded slot that has no entry was recorded by a run that kept no ledger
  // (an older binary, or before the ledger existed); its items are then taken from the host.
  std::map<std::string, SlotCoverage, std::less<>> Covered;
  // nullopt: no run with --reboot-when-needed decided it since the last reboot.
  std::optional<RebootNeedRecord> RebootNeed = std::nullopt;

  bool empty() const { return Covered.empty() && !RebootNeed; }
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
