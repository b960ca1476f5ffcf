#ifndef HOSTPREP_TESTS_SUPPORT_WRITTEN_FORMS_H_
#define HOSTPREP_TESTS_SUPPORT_WRITTEN_FORMS_H_

// What hostprep writes for a person or a later run to read, spelled out here by hand and only
// here: the status file's sections and keys, the closing report's lines, the status keys that
// the JSON report names its slots by, and the usage screen. Every test builds the texts and the
// counts it compares from these tables. Nothing here is taken from src/, so that a renamed,
// added or reordered row there fails the tests (tests/main/written_forms_test.cpp holds the
// registry to these tables) instead of moving output and expectation together.
//
// The Python and shell tests read the same tables from a file that the build writes
// (tests/support/list/written_forms_list.cpp), never a copy.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostprep::testing {

// The flags of a status file, named after the record's fields: what a test sets to build a
// status file or a report.
struct StatusFlags {
  bool Rebooted = false;
  bool RepositoriesAdd = false;
  bool RepositoriesRemove = false;
  bool Update = false;
  bool Override = false;
  bool Install = false;
  bool Uninstall = false;
  bool Enable = false;
  bool Disable = false;
  bool Mask = false;
  bool Pull = false;
};

// What stands behind a key of the status file.
enum class StatusValue {
  kDeployedAt,  // the quoted time of the first run
  kRunFlag,     // a flag that the driver keeps for the run itself (the reboot)
  kSlotFlag,    // a task slot's flag
};

// One key of the status file, in the written order; a section's header stands before its first
// key. A section that is no slot's adds rows of its own kind here.
struct StatusKey {
  std::string_view section;     // "rpm_packages"
  std::string_view key;         // "install"
  std::string_view status_key;  // "RpmPackagesInstall"; empty for a value that is no flag
  StatusValue value;
  bool StatusFlags::*flag;       // nullptr for a value that is no flag
  std::string_view option = {};  // a slot's action switch, "install"; empty for no slot
  bool listed = false;           // a slot with a list in the configuration, so with a ledger entry
};

inline constexpr StatusKey kStatusKeys[] = {
    {"system", "deployed_at", "", StatusValue::kDeployedAt, nullptr},
    {"system", "rebooted", "SystemRebooted", StatusValue::kRunFlag, &StatusFlags::Rebooted},
    {"rpm_repositories", "add", "RpmRepositoriesAdd", StatusValue::kSlotFlag,
     &StatusFlags::RepositoriesAdd, "repo", true},
    {"rpm_repositories", "remove", "RpmRepositoriesRemove", StatusValue::kSlotFlag,
     &StatusFlags::RepositoriesRemove, "repo", true},
    {"rpm_packages", "update", "RpmPackagesUpdate", StatusValue::kSlotFlag, &StatusFlags::Update,
     "update"},
    {"rpm_packages", "override", "RpmPackagesOverride", StatusValue::kSlotFlag,
     &StatusFlags::Override, "override", true},
    {"rpm_packages", "install", "RpmPackagesInstall", StatusValue::kSlotFlag, &StatusFlags::Install,
     "install", true},
    {"rpm_packages", "uninstall", "RpmPackagesUninstall", StatusValue::kSlotFlag,
     &StatusFlags::Uninstall, "uninstall", true},
    {"systemd_units", "enable", "SystemdUnitsEnable", StatusValue::kSlotFlag, &StatusFlags::Enable,
     "units", true},
    {"systemd_units", "disable", "SystemdUnitsDisable", StatusValue::kSlotFlag,
     &StatusFlags::Disable, "units", true},
    {"systemd_units", "mask", "SystemdUnitsMask", StatusValue::kSlotFlag, &StatusFlags::Mask,
     "units", true},
    {"docker_images", "pull", "DockerImagesPull", StatusValue::kSlotFlag, &StatusFlags::Pull,
     "images", true},
};

// One line of the closing report between "Status:" and "Done!", in the report's order: "- " the
// label ": " the value.
struct ReportLine {
  std::string_view label;   // "Packages installed"
  StatusValue value;        // kDeployedAt or kSlotFlag; the reboot's flag is not reported
  bool StatusFlags::*flag;  // the slot's flag; nullptr for the time
};

inline constexpr std::string_view kReportFirstLine = "Status:";
inline constexpr std::string_view kReportLastLine = "Done!";
inline constexpr ReportLine kReportLines[] = {
    {"Deployed at", StatusValue::kDeployedAt, nullptr},
    {"Repositories added", StatusValue::kSlotFlag, &StatusFlags::RepositoriesAdd},
    {"Repositories removed", StatusValue::kSlotFlag, &StatusFlags::RepositoriesRemove},
    {"Packages updated", StatusValue::kSlotFlag, &StatusFlags::Update},
    {"Packages installed", StatusValue::kSlotFlag, &StatusFlags::Install},
    {"Packages uninstalled", StatusValue::kSlotFlag, &StatusFlags::Uninstall},
    {"Packages overridden", StatusValue::kSlotFlag, &StatusFlags::Override},
    {"Systemd units enabled", StatusValue::kSlotFlag, &StatusFlags::Enable},
    {"Systemd units disabled", StatusValue::kSlotFlag, &StatusFlags::Disable},
    {"Systemd units masked", StatusValue::kSlotFlag, &StatusFlags::Mask},
    {"Docker images pulled", StatusValue::kSlotFlag, &StatusFlags::Pull},
};

// The closing report's length in lines: the first and last line and one per row.
inline constexpr std::size_t kReportLineCount = std::size(kReportLines) + 2;

// The task slots: the status file's slot flags, in the written order, which is also the run's
// order and that of the JSON report's "slots".
std::vector<const StatusKey*> slotKeys();

// How many slots there are: the number a JSON report lists.
constexpr std::size_t slotCount() {
  std::size_t count = 0;
  for (const StatusKey& key : kStatusKeys) count += key.value == StatusValue::kSlotFlag ? 1 : 0;
  return count;
}

// The slots that the action switch `option` selects ("units"), in the run's order.
std::vector<const StatusKey*> slotKeysOf(std::string_view option);

// The status keys of `slots`, in their order.
std::vector<std::string> statusKeysOf(const std::vector<const StatusKey*>& slots);

// The flags of the slots that the action switches `options` select, set; the others not.
constexpr StatusFlags slotsDoneOf(std::initializer_list<std::string_view> options) {
  StatusFlags flags;
  for (const StatusKey& key : kStatusKeys) {
    for (std::string_view option : options) {
      if (key.value == StatusValue::kSlotFlag && key.option == option) flags.*key.flag = true;
    }
  }
  return flags;
}

// Every slot recorded; the reboot not.
constexpr StatusFlags everySlotDone() {
  StatusFlags flags;
  for (const StatusKey& key : kStatusKeys) {
    if (key.value == StatusValue::kSlotFlag) flags.*key.flag = true;
  }
  return flags;
}
inline constexpr StatusFlags kEverySlotDone = everySlotDone();

// The section after the flags, and its part that says what each recorded slot covered.
inline constexpr std::string_view kLedgerSection = "ledger";
inline constexpr std::string_view kLedgerCoveredKey = "covered";

// What the ledger holds for one slot, named by its status key: the names, or the override pairs
// as "from" and "to". The items are written plain, so a test names items that YAML reads plain.
struct LedgerEntry {
  std::string_view status_key;
  std::vector<std::string> names = {};
  std::vector<std::pair<std::string, std::string>> pairs = {};
};

// The ledger section for `entries` (in any order; the file follows kStatusKeys), nothing for none.
std::string ledgerText(const std::vector<LedgerEntry>& entries);

// `items` with an empty entry for each slot that it does not name: what a run records for a
// configuration that lists nothing for that slot, so that a slot added later is covered.
std::vector<LedgerEntry> everySlotsItems(std::vector<LedgerEntry> items);

// The flags that a run with the action switches `options` records on a host where every command
// succeeds, for a configuration that lists `items`: each selected slot without a list, and each
// selected slot with an item. A slot whose list is empty has nothing to do and stays unrecorded.
StatusFlags recordedBy(std::initializer_list<std::string_view> options,
                       const std::vector<LedgerEntry>& items);

// The same for every action switch, as under --all.
StatusFlags recordedByAll(const std::vector<LedgerEntry>& items);

// The status file exactly as a run writes it: the flags, then the ledger, which has an entry for
// each slot that `flags` records, taken from `items` (a test's configuration's items per slot).
std::string statusFileText(const std::string& deployed_at, const StatusFlags& flags,
                           const std::vector<LedgerEntry>& items = {});

// The reboot's part of the ledger as a run writes it when it records the reboot: the boot it ran
// in, the time it asked (deployed_at's form), the deployment it expects on ostree, the count of
// attempts in that boot; later, whether the runs stopped asking and the boot that confirmed it.
// Texts are written plain, except the time and the ids and checksums that start with a digit,
// which are quoted.
struct RebootRecordForm {
  std::string boot_id;
  std::string asked_at;
  std::string deployment = {};
  int attempts = 1;
  bool stopped_asking = false;
  std::string confirmed_in = {};
};

// The lines of that part, under the ledger's "    reboot:" key (which they include).
std::string rebootRecordText(const RebootRecordForm& reboot);

// statusFileText() with the reboot's part after the items covered.
std::string statusFileText(const std::string& deployed_at, const StatusFlags& flags,
                           const std::vector<LedgerEntry>& items, const RebootRecordForm& reboot);

// The report that closes a run, one log message per line without the time stamp: "Status:"
// through "Done!".
std::vector<std::string> reportLines(const std::string& deployed_at, const StatusFlags& flags);

// The report's line for the slot flag `flag` with the value `value`: "- Packages installed: true".
std::string reportLineOf(bool StatusFlags::*flag, bool value);

// The usage screen for argument 0 `program`, as --help and a refused command line print it.
std::string usageScreen(const std::string& program);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_WRITTEN_FORMS_H_
