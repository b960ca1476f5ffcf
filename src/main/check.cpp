#include "main/check.h"

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/logger.h"
#include "common/quote.h"
#include "common/read_file.h"
#include "config/config.h"
#include "config/lint.h"
#include "config/status.h"
#include "main/exit_status.h"
#include "main/run_parts.h"
#include "runner/host_queries.h"
#include "runner/preview_runner.h"
#include "tasks/drift.h"

namespace hostprep {
namespace {

// A command as it could be typed again: arguments that a shell would read differently are
// quoted.
std::string shownCommand(const Command& command) {
  std::string text = command.program;
  for (const std::string& arg : command.args) {
    bool plain = !arg.empty();
    for (char c : arg) {
      plain = plain &&
              (isAsciiAlnum(c) || std::string_view("._/:=@+,%-").find(c) != std::string_view::npos);
    }
    text += " " + (plain ? arg : quoteText(arg));
  }
  return text;
}

// The status file as it stands; a missing one is a host where nothing is done yet.
Result<ConfigInit> readStatusAsItStands(const std::string& path) {
  Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return ConfigInit{};
    return bytes.error();
  }
  return decodeConfigInit(*bytes);
}

// What the preview found, for its summary and exit status.
struct Findings {
  int slots_with_work = 0;
  int differences = 0;
  int configuration = 0;
  bool package_work_pending = false;
};

// A preview's tasks plan through the preview runner; their own lines, which would tell of work
// done, go nowhere.
void dropLine(std::string_view /*line*/) {}

std::vector<Command> plan(const Slot& slot, const TaskContext& context) {
  std::vector<Command> commands;
  for (CommandOutcome& command : slot.task(context).commands) {
    commands.push_back(std::move(command.command));
  }
  return commands;
}

void previewSlots(Phase phase, const Options& options, const TaskContext& context,
                  const HostView& host, ConfigInit& status, Findings& findings) {
  for (const Slot& slot : kSlots) {
    if (slot.phase != phase || !isSelected(options, slot)) continue;
    const std::string name = std::string(slot.section) + "." + std::string(slot.key);
    if (!slot.recorded(status)) {
      std::vector<Command> commands = plan(slot, context);
      if (commands.empty()) {
        logLine("Pending " + name + ": nothing to issue");
        continue;
      }
      ++findings.slots_with_work;
      findings.package_work_pending |= slot.reboot_worthy;
      for (const Command& command : commands) {
        logLine("Pending " + name + ": would run " + shownCommand(command));
      }
      continue;
    }
    if (slot.drift == nullptr) {
      logLine("Recorded " + name + ": not compared with the host");
      continue;
    }
    DriftFound found = slot.drift(host);
    if (found.cannot_tell) {
      ++findings.differences;
      logLine("Drift in " + name + ": cannot tell: " + found.cannot_tell->text);
      continue;
    }
    bool matches = true;
    for (const ItemState& item : found.items) {
      if (item.matches) continue;
      matches = false;
      ++findings.differences;
      logLine("Drift in " + name + ": " + item.difference);
    }
    if (matches) logLine("Recorded " + name + ": matches the host");
  }
}

std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

int checkWithOptions(const Options& options, Host& host) {
  Result<RunFiles> files = readRunFiles(options, host);
  if (!files) {
    logLine(files.error().text);
    return kExitError;
  }
  const Config& config = files->config;
  Result<ConfigInit> status = readStatusAsItStands(files->status_path);
  if (!status) {
    logLine("Error reading status file: " + status.error().text + "\n");
    return kExitError;
  }

  if (!introduceAndCheckConfig(config)) return kExitError;

  Findings findings;
  // The file was read whole a moment ago; it is read again for the lint, which wants the text.
  if (Result<std::string> bytes = readWholeFile(files->config_path, kDocumentSizeLimit); bytes) {
    if (Result<std::vector<LintFinding>> found = lintConfig(*bytes); found) {
      for (const LintFinding& finding : *found) {
        ++findings.configuration;
        logLine("Configuration: " + finding.text);
      }
    }
  }

  if (Status online = host.checkConnectivity(); !online) {
    logLine("No internet connection.");
    logLine("Connectivity probe: " + online.error().text);
    logLine("A run would stop here; the preview goes on.");
  } else {
    logLine("Internet connection is active.");
  }

  PreviewRunner preview(host.runner);
  const PackageTools tools = host.packageTools(isFcos(config));
  const TaskContext context{config, options.verbose, preview, tools, dropLine};
  const HostView view{config, host.runner, tools};
  previewSlots(Phase::kBeforeReboot, options, context, view, *status, findings);

  if (options.reboot > 0) {
    if (status->System.Rebooted) {
      logLine("Reboot: recorded as done; a run would not reboot again");
    } else if (findings.package_work_pending || anyRebootWorthyRecorded(*status)) {
      ++findings.slots_with_work;
      logLine("Reboot: a run would record it, wait " + std::to_string(options.reboot) +
              " minutes and reboot; the slots below would follow in the run after it");
    } else {
      logLine("Reboot: not due, no package work is recorded or pending");
    }
  }

  previewSlots(Phase::kAfterReboot, options, context, view, *status, findings);

  logLine("Preview: " + counted(findings.slots_with_work, "step", "steps") + " with work to do, " +
          counted(findings.differences, "difference", "differences") + " from the configuration, " +
          counted(findings.configuration, "finding", "findings") +
          " in the configuration; nothing was changed.");
  return findings.slots_with_work > 0 || findings.differences > 0 ? kExitUnfinished : kExitOk;
}

}  // namespace hostprep
