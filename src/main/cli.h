#ifndef HOSTPREP_MAIN_CLI_H_
#define HOSTPREP_MAIN_CLI_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/probe_address.h"

namespace hostprep {

// The values of the options after parsing; the initialisers are the defined defaults,
// which the usage screen shows.
struct Options {
  std::string config = "hostprep.yaml";
  std::string status = "hostprep-status.yaml";
  bool all = false;
  bool check = false;   // preview what a run with the other options would do
  bool repair = false;  // do a recorded slot again where the host no longer shows it
  bool repo = false;
  bool update = false;
  bool override = false;
  bool install = false;
  bool uninstall = false;
  bool units = false;
  bool images = false;
  uint64_t reboot = 0;
  // When the reboot is due, record it and end the run: whoever started hostprep reboots.
  bool reboot_by_caller = false;
  // With --reboot: the reboot is due only when this run's package work needs it, from what it
  // changed (the reboot list, a newer kernel, a staged deployment).
  bool reboot_when_needed = false;
  std::string probe_url = kConnectivityUrl;  // empty: no probe
  // The lock server that hands out reboot slots; empty: the reboot takes none.
  std::string reboot_lock;
  std::string reboot_group = "default";
  // The most a run waits for a slot, in seconds; 0 asks once.
  uint64_t reboot_lock_wait = 0;
  // The most a run waits in all, in seconds, for another program's package transaction.
  uint64_t lock_wait = 600;
  bool verbose = false;
  bool json = false;  // the report on standard output, one JSON document
};

// Either options to run with, or an exit status with what to print first: on standard error
// the parser's message and/or the usage screen, without time stamps; on standard output what
// was asked for there (the version).
struct ParseOutcome {
  std::optional<Options> options;
  int exit_status = 0;
  std::string stderr_text;
  std::string stdout_text;
};

// Parses `args` (argument 0 is the invocation name). `all` is applied after parsing. `check`
// without an action switch is a command-line error: there is nothing to preview.
ParseOutcome parseCommandLine(const std::vector<std::string>& args);

// Argument 0 as invoked, or "hostprep" when the argument vector is empty.
std::string invocationName(const std::vector<std::string>& args);

// "hostprep VERSION\n", the version being the project's.
std::string versionText();

// The project's version alone ("0.1.0").
std::string_view programVersion();

// The usage screen for invocation name `program`.
std::string usageText(const std::string& program);

// True when the switch `name` (without dashes) is on in `options`.
bool switchOn(const Options& options, std::string_view name);

// True when at least one action switch is on: --all, or a switch that selects a slot.
bool anyAction(const Options& options);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_CLI_H_
