#ifndef HOSTPREP_MAIN_REBOOT_CONFIRM_H_
#define HOSTPREP_MAIN_REBOOT_CONFIRM_H_

// `rebooted: true` says that a reboot was handed over, not that the host went down. The run that
// records it keeps the boot it ran in, and the next run compares it with its own: a new boot
// confirms the reboot, the same one takes the record back so that the reboot is asked again, and
// (ostree) a new boot into another deployment than the one asked for takes the package work back.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"
#include "config/status.h"
#include "outcome/outcome.h"
#include "runner/command_runner.h"

namespace hostprep {

// The boot this run is in, read once, when first needed.
class BootSeen {
 public:
  // `read` is Host::bootId; nullptr for a host that gives none.
  explicit BootSeen(std::function<Result<std::string>()> read) : read_(std::move(read)) {}

  // The id, or nullptr when it cannot be read; why is logged the first time, with `then`, what
  // follows from it where it was first asked for.
  const std::string* id(std::string_view then);

 private:
  std::function<Result<std::string>()> read_;
  std::optional<Result<std::string>> seen_;
};

// The checksum of a deployment, or why it cannot be told.
using DeploymentQuery = std::function<Result<std::string>()>;

// The deployment that booted, from `rpm-ostree status --json`.
Result<std::string> bootedDeployment(CommandRunner& runner);
// bootedDeployment() on an ostree host (the "fcos" variant); nullptr elsewhere.
DeploymentQuery bootedDeploymentQuery(const Config& config, CommandRunner& runner);
// The deployment the next boot comes up in: the staged one, or the booted one when none is.
Result<std::string> deploymentToBoot(CommandRunner& runner);

// Before the walk: the reboot that `record` holds, compared with the boot the run is in (and, on
// an ostree host, through `booted`, nullptr elsewhere, the deployment that booted). `record` is
// changed as the run writes it: the reboot confirmed (its need spent), taken back, or the package
// work taken back with its ledger entries. What was found is logged, as a run does it or, under
// `preview`, as a run would. nullopt, and `record` unchanged, when there was nothing to confirm.
std::optional<RebootConfirmation> confirmRecordedReboot(ConfigInit& record, BootSeen& boot,
                                                        const DeploymentQuery& booted,
                                                        bool preview);

// Whether the confirmation in `outcome` found the reboot come up in another deployment than the
// one asked for, which ends the walk before it begins: then `outcome`'s slots show the package
// work taken back from `record` and the decision is kNotHappened. This run does not do that work
// again, since the host came back into the old deployment for a reason (a failed finalization, an
// unclean shutdown) that a person may want to see before it stages again; the service's retry
// does it. Nothing after the reboot runs on a host without its packages.
bool cameUpInAnotherDeployment(RunOutcome& outcome, ConfigInit& record);

// The record of a reboot asked for now, in `boot` (nullptr: not known): a recording in the same
// boot as an unconfirmed `before` is its next attempt, anything else the first.
RebootAskedRecord rebootAskedNow(const std::optional<RebootAskedRecord>& before,
                                 const std::string* boot, std::string asked_at,
                                 std::string deployment);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_REBOOT_CONFIRM_H_
