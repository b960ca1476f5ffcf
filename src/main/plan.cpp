#include "main/plan.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "common/logger.h"
#include "common/paths.h"
#include "common/read_file.h"
#include "config/conflicts.h"

namespace hostprep {
namespace {

// A log line's text as a report shows it: the newline that a format ends with is the log's.
std::string_view withoutFinalNewline(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<RunFiles> readRunFiles(const Options& options, Host& host) {
  Result<std::string> config_path = absolutePath(options.config, host.workingDirectory);
  if (!config_path) {
    return Error{"Error getting absolute path to config file: " + config_path.error().text};
  }
  Result<std::string> text = readWholeFile(*config_path, kDocumentSizeLimit);
  Result<Config> config = text ? decodeConfig(*text) : Result<Config>(text.error());
  if (!config) return Error{"Error reading config: " + config.error().text};
  Result<std::string> status_path = absolutePath(options.status, host.workingDirectory);
  if (!status_path) {
    return Error{"Error getting absolute path to status file: " + status_path.error().text};
  }
  return RunFiles{std::move(*config), std::move(*text), std::move(*config_path),
                  std::move(*status_path)};
}

bool configNamesAreNames(const Config& config) { return findInvalidNames(config).empty(); }

std::optional<std::string> introduceAndCheckConfig(const Config& config,
                                                   std::vector<Finding>& findings) {
  logLine("OS variant: " + config.Variant);
  logLine("Config version: " + formatVersion(config.Version));
  // The names come first: a conflict line shows a name as it is, which for one of these could
  // split the line. Once every name is one, the conflicts are looked for.
  if (std::vector<InvalidName> invalid = findInvalidNames(config); !invalid.empty()) {
    for (InvalidName& name : invalid) {
      logLine(name.text);
      findings.push_back({.kind = Finding::Kind::kName, .message = std::move(name.text)});
      if (name.line > 0) findings.back().line = name.line;
    }
    return "Invalid names found. A name may not begin with \"-\" or hold a control character; "
           "please correct them and re-run the program.";
  }
  const std::vector<std::string> conflicts = findConfigConflicts(config);
  if (conflicts.empty()) return std::nullopt;
  for (const std::string& line : conflicts) {
    logLine(line);
    findings.push_back(
        {.kind = Finding::Kind::kConflict, .message = std::string(withoutFinalNewline(line))});
  }
  return "Duplication conflists found. To fix them, please resolve them and re-run the program.";
}

// Infinities and NaN are spelt the way the log has always shown them.
std::string formatVersion(double version) {
  if (std::isnan(version)) return "NaN";
  if (std::isinf(version)) return version > 0 ? "+Inf" : "-Inf";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", version);
  return buffer;
}

bool isSelected(const Options& options, const Slot& slot) { return switchOn(options, slot.option); }

std::string slotName(const Slot& slot) {
  return std::string(slot.section) + "." + std::string(slot.key);
}

RebootDecision decideReboot(uint64_t delay_minutes, ConfigInit& record,
                            const std::vector<SlotOutcome>& slots) {
  if (delay_minutes == 0) return RebootDecision::kNotAsked;
  if (record.System.Rebooted) return RebootDecision::kAlreadyRecorded;
  bool failed = false;
  bool worth_it = false;
  for (const Slot& slot : kSlots)
    worth_it = worth_it || (slot.reboot_worthy && slot.recorded(record));
  for (const SlotOutcome& slot : slots) {
    if (!slot.slot->reboot_worthy) continue;
    failed =
        failed || slot.result == SlotResult::kFailed || slot.result == SlotResult::kRepairFailed;
    worth_it = worth_it || slot.result == SlotResult::kPending;
  }
  if (failed) return RebootDecision::kHeldBack;
  return worth_it ? RebootDecision::kDue : RebootDecision::kNotDue;
}

int differencesOf(const DriftFound& drift) {
  if (drift.cannot_tell) return 1;
  return static_cast<int>(std::count_if(drift.items.begin(), drift.items.end(),
                                        [](const ItemState& item) { return !item.matches; }));
}

void compareRecorded(const Slot& slot, const HostView& host, SlotOutcome& outcome) {
  const std::string name = slotName(slot);
  if (slot.drift == nullptr) {
    outcome.result = SlotResult::kNotCompared;
    logLine("Recorded " + name + ": not compared with the host");
    return;
  }
  outcome.drift = slot.drift(host);
  outcome.result = differencesOf(outcome.drift) > 0 ? SlotResult::kDrift : SlotResult::kMatches;
  if (outcome.drift.cannot_tell) {
    logLine("Drift in " + name + ": cannot tell: " + outcome.drift.cannot_tell->text);
    return;
  }
  if (outcome.result == SlotResult::kMatches) logLine("Recorded " + name + ": matches the host");
  for (const ItemState& item : outcome.drift.items) {
    if (!item.matches) logLine("Drift in " + name + ": " + item.difference);
  }
}

TaskOutcome redoDrifted(const Slot& slot, const TaskContext& context, const DriftFound& drift) {
  std::set<std::string> drifted;
  for (const ItemState& item : drift.items) {
    if (!item.matches) drifted.insert(item.name);
  }
  // The slot's own list, in the configuration's order, keeps only what drifted; the task then
  // looks up and issues exactly what a first run would for those items. What it returns holds
  // copies of the names, never the narrowed configuration.
  Config narrowed = context.config;
  if (slot.list.names != nullptr) {
    std::erase_if(slot.list.names(narrowed),
                  [&](const std::string& name) { return !drifted.contains(name); });
  }
  if (slot.list.pairs != nullptr) {
    std::erase_if(slot.list.pairs(narrowed),
                  [&](const OverridePair& pair) { return !drifted.contains(pair.To); });
  }
  TaskOutcome outcome =
      slot.task({narrowed, context.verbose, context.runner, context.tools, context.log});
  return outcome;
}

namespace {

// False when the visitor ended the walk.
bool walkPhase(Phase phase, PlanVisitor& visitor, RunOutcome& outcome) {
  for (SlotOutcome& slot : outcome.slots) {
    if (slot.slot->phase != phase || !slot.selected) continue;
    if (!visitor.visitSlot(*slot.slot, slot)) return false;
  }
  return true;
}

}  // namespace

RebootStep rebootUndecided(uint64_t delay_minutes) {
  return {.delay_minutes = delay_minutes,
          .decision = delay_minutes == 0 ? RebootDecision::kNotAsked : RebootDecision::kNotDue};
}

std::optional<PackageLockWait> packageLockWait(const Options& options, Host& host,
                                               PackageTools tools) {
  if (!host.lockReads) return std::nullopt;
  using Seconds = std::chrono::seconds;
  const Seconds budget(static_cast<Seconds::rep>(std::min<uint64_t>(
      options.lock_wait, static_cast<uint64_t>(std::numeric_limits<Seconds::rep>::max()))));
  PackageLockWait::Look look = [&host, tools]() {
    return lookForLockHolder(tools, host.runner, *host.lockReads);
  };
  if (options.check) return PackageLockWait::preview(budget, std::move(look), logLine);
  // The host's sleep holds the stop signals back, as the reboot's wait must; in this wait a stop
  // ends the run as it would in the package tool's own, so the mask is put back and a signal the
  // sleep took is sent again.
  Sleeper sleep = [&host](Seconds duration) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    int received = host.sleep(duration);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (received != 0) ::raise(received);
    return received;
  };
  return PackageLockWait(budget, std::move(look), std::move(sleep), logLine, options.verbose);
}

ProbeOutcome probeConnectivity(const Options& options, Host& host) {
  if (options.probe_url.empty()) {
    logLine("Connectivity probe skipped: --probe-url is empty.");
    return {.skipped = true, .reason = "--probe-url is empty"};
  }
  Status online = host.checkConnectivity(options.probe_url);
  if (online) return {.url = options.probe_url, .reachable = true};
  return {.url = options.probe_url, .reachable = false, .reason = online.error().text};
}

void listSlots(const Options& options, ConfigInit& record, RunOutcome& outcome) {
  outcome.slots.clear();
  for (const Slot& slot : kSlots) {
    SlotOutcome& added = outcome.slots.emplace_back();
    added.slot = &slot;
    added.selected = isSelected(options, slot);
    added.recorded_before = added.recorded_after = slot.recorded(record);
    if (!added.selected) added.result = SlotResult::kNotSelected;
  }
  outcome.reboot = rebootUndecided(options.reboot);
}

void walkPlan(const Options& options, ConfigInit& record, PlanVisitor& visitor,
              RunOutcome& outcome) {
  listSlots(options, record, outcome);
  if (!walkPhase(Phase::kBeforeReboot, visitor, outcome)) return;
  outcome.reboot.decision = decideReboot(options.reboot, record, outcome.slots);
  // Package work redone (or, in a preview, to be redone) on a rebooted host: the reboot it had
  // is not made again, but the operator hears that another may be needed.
  outcome.reboot.may_be_needed =
      record.System.Rebooted &&
      std::any_of(outcome.slots.begin(), outcome.slots.end(), [](const SlotOutcome& slot) {
        return slot.slot->reboot_worthy && slot.recorded_before && slot.task.progressed();
      });
  if (!visitor.visitReboot(outcome.reboot, outcome)) return;
  walkPhase(Phase::kAfterReboot, visitor, outcome);
}

}  // namespace hostprep
