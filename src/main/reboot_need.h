#ifndef HOSTPREP_MAIN_REBOOT_NEED_H_
#define HOSTPREP_MAIN_REBOOT_NEED_H_

// The reboot under --reboot-when-needed: what the run's package work changed, kept as the run
// goes, and the need it makes, decided once with the reboot.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/slots.h"
#include "config/status.h"
#include "outcome/outcome.h"
#include "runner/command_runner.h"
#include "runner/host_queries.h"
#include "runner/package_commands.h"
#include "tasks/reboot_need.h"

namespace hostprep {

// Host::readFilesIn.
using FilesReader = std::function<Result<std::vector<std::string>>(const std::string& directory,
                                                                   std::string_view suffix)>;

class RebootNeedTracker {
 public:
  // `active` under --reboot-when-needed with a reboot still to come; inactive it asks nothing.
  RebootNeedTracker(bool active, CommandRunner& runner, PackageTools tools, FilesReader read_files)
      : active_(active), runner_(runner), tools_(tools), read_files_(std::move(read_files)) {}

  // Before a package slot's task runs: the installed packages before the first of them.
  void beforePackageSlot();
  // After a package slot's task progressed, before it is recorded: the need to record with it,
  // in the same rewrite, when this run's changes so far make the reboot needed and `ledger`
  // does not already say so. A query that fails makes it needed: what changed is not known.
  std::optional<RebootNeedRecord> afterPackageSlot(const Slot& slot, const StatusLedger& ledger);
  // The need at the decision: the one recorded, this run's changes, the kernel or the staged
  // deployment, and package work recorded earlier with no need kept for it.
  RebootNeedRecord decide(const ConfigInit& record, const std::vector<SlotOutcome>& slots);

  bool active() const { return active_; }

 private:
  const std::set<std::string>& extraNames();

  bool active_;
  CommandRunner& runner_;
  PackageTools tools_;
  FilesReader read_files_;
  std::optional<std::set<InstalledPackage>> last_;  // the packages after the last slot asked
  std::vector<PackageChange> changes_;              // this run's, slot by slot
  std::optional<std::string> failed_;  // why what changed is not known, once a query failed
  std::optional<std::set<std::string>> extra_;
  std::optional<std::string> extra_failed_;
};

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_REBOOT_NEED_H_
