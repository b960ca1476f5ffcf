#ifndef HOSTPREP_OUTCOME_EXIT_STATUS_H_
#define HOSTPREP_OUTCOME_EXIT_STATUS_H_

namespace hostprep {

// The process's exit statuses. Scripts, the fleet playbook and the service's retry read them, so
// they are kept apart by meaning: only a run that may heal by itself later is "unfinished".
enum ExitStatus : int {
  // The run ended with "Done!" and no task logged an error, also offline when a run could do
  // nothing more; or the reboot was handed to systemctl; or only the usage screen was asked for,
  // or no action was.
  kExitOk = 0,
  // The run ended early on an error: a path, the configuration, the status file, its lock, a
  // status write, conflicts, memory running out, or a reboot that systemctl refused; or package
  // work was refused on a host that runs from a container image (in a preview too).
  kExitError = 1,
  // A command-line error.
  kExitUsage = 2,
  // The run reached "Done!" without finishing its job: no Internet connection while work is
  // left, or a task logged an error. A later run carries on.
  kExitUnfinished = 3,
  // The run reached "Done!" with nothing left but a reboot that the lock server gave no slot
  // for (--reboot-lock). Kept apart from 3 so that the service waits for a slot on a timer of
  // its own, with a growing delay, rather than failing the unit once its retries run out.
  kExitWaitingForSlot = 4,
  // The wait before a reboot was cut short by a signal, whose number is added, as a shell
  // reports a command that a signal ended (143 for SIGTERM). The reboot record was taken back.
  kExitSignalBase = 128,
};

}  // namespace hostprep

#endif  // HOSTPREP_OUTCOME_EXIT_STATUS_H_
