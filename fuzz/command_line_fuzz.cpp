// Any argument vector (the input split at NUL bytes, argument 0 first): either options to run
// with (a preview only with an action), or the usage screen with exit status 0, or the version on
// standard output with exit status 0, or a parser message and the usage screen with exit status 2.
// Never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "main/cli.h"

namespace {

// Cuts at each NUL byte and keeps empty pieces, so N separators give N + 1 arguments:
// "prog\0-check\0" becomes "prog", "-check" and "". Even empty input yields one empty argument,
// which is why the target may call args.front() unconditionally.
std::vector<std::string> splitArguments(std::string_view bytes) {
  std::vector<std::string> args;
  while (true) {
    size_t end = bytes.find('\0');
    args.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) return args;
    // The + 1 drops the separator itself; without it the next search would find the same NUL at
    // position 0 forever.
    bytes.remove_prefix(end + 1);
  }
}

// The length test comes first because the unsigned subtraction would wrap for a text shorter than
// its tail.
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Openings only, since what follows them depends on the input. An error whose message begins with
// none of these aborts the target, so a new or reworded parser message needs its entry here.
constexpr std::string_view kParserMessages[] = {
    "bad flag syntax: ",
    "flag provided but not defined: -",
    "invalid boolean value ",
    "flag needs an argument: -",
    "invalid value ",
    "unexpected argument ",
    "-check needs an action switch: ",
    "-repair needs an action switch: ",
    "-reboot-by-caller needs -reboot with a delay above 0",
    "-reboot-by-caller and -reboot-lock cannot be combined",
    "-reboot-when-needed needs -reboot with a delay above 0",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hostprep::fuzz::check;
  const std::vector<std::string> args =
      splitArguments(std::string_view(reinterpret_cast<const char*>(data), size));
  const hostprep::ParseOutcome outcome = hostprep::parseCommandLine(args);

  if (outcome.options) {
    check(outcome.exit_status == 0 && outcome.stderr_text.empty(), "a run prints nothing first");
    const hostprep::Options& o = *outcome.options;
    // Checked in one direction only: the switches may all be on without `all` being set.
    if (o.all) {
      check(o.repo && o.update && o.override && o.install && o.uninstall && o.units && o.images,
            "all turns on every action");
    }
    check(hostprep::anyAction(o) ==
              (o.repo || o.update || o.override || o.install || o.uninstall || o.units || o.images),
          "an action is one of the action switches");
    // Each `!a || b` below reads "a implies b", so a switch that is off passes whatever the other
    // holds.
    check(!o.check || hostprep::anyAction(o), "a preview comes with an action");
    check(!o.repair || hostprep::anyAction(o), "a repair comes with an action");
    check(!o.reboot_by_caller || o.reboot > 0, "a reboot left to the caller comes with a delay");
    check(!o.reboot_when_needed || o.reboot > 0, "a reboot when needed comes with a delay");
    check(!o.reboot_by_caller || o.reboot_lock.empty(),
          "a reboot left to the caller takes no slot from a lock server");
    return 0;
  }

  // Version and help both exit 0, so text on standard output is what tells them apart.
  if (!outcome.stdout_text.empty()) {
    check(outcome.exit_status == 0 && outcome.stderr_text.empty() &&
              outcome.stdout_text == hostprep::versionText(),
          "the version alone goes to standard output, with exit status 0", outcome.stdout_text);
    return 0;
  }
  const std::string usage = hostprep::usageText(args.front());
  check(endsWith(outcome.stderr_text, usage), "the usage screen ends what is printed",
        outcome.stderr_text);
  if (outcome.exit_status == 0) {
    check(outcome.stderr_text == usage, "help prints the usage screen alone", outcome.stderr_text);
    return 0;
  }
  check(outcome.exit_status == 2, "a command-line error exits 2");
  bool known = false;
  for (std::string_view message : kParserMessages) {
    // Searching backwards from position 0 can match only at the very start, so a known phrase
    // later in the text does not count.
    known = known || outcome.stderr_text.rfind(message, 0) == 0;
  }
  check(known, "a command-line error begins with the parser's message", outcome.stderr_text);
  // The subtraction cannot wrap: the check above has already aborted unless the text ends with the
  // whole usage screen.
  const std::string_view message =
      std::string_view(outcome.stderr_text).substr(0, outcome.stderr_text.size() - usage.size());
  check(endsWith(message, "\n"), "the parser's message is a line of its own", message);
  return 0;
}
