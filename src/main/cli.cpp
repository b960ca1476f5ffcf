#include "main/cli.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "checks/curl_http.h"
#include "checks/fleet_lock.h"
#include "common/ascii.h"
#include "common/quote.h"
#include "config/slots.h"
#include "outcome/exit_status.h"

namespace hostprep {
namespace {

// kVersion, like -h and -help, ends parsing with something to print and exit status 0. kAddress
// is text that is empty or an address the probe can ask for.
enum class Kind { kText, kAddress, kSwitch, kUint, kVersion };

bool isText(Kind kind) { return kind == Kind::kText || kind == Kind::kAddress; }

// One row per option. Exactly one member pointer is set, the one that matches `kind`.
struct OptionSpec {
  std::string_view name;
  Kind kind;
  std::string_view help;
  std::string Options::*text = nullptr;
  bool Options::*flag = nullptr;
  uint64_t Options::*count = nullptr;
};

// In definition order; the usage screen sorts its own copy.
constexpr OptionSpec kOptionSpecs[] = {
    {.name = "config",
     .kind = Kind::kText,
     .help = "Path to the source configuration YAML file.",
     .text = &Options::config},
    {.name = "status",
     .kind = Kind::kText,
     .help = "Path to the destination status YAML file.",
     .text = &Options::status},
    {.name = "all",
     .kind = Kind::kSwitch,
     .help = "Perform all synchronization tasks.",
     .flag = &Options::all},
    {.name = "check",
     .kind = Kind::kSwitch,
     .help = "Show what a run with the same options would do and where the host differs from "
             "the configuration, changing nothing.",
     .flag = &Options::check},
    {.name = "repair",
     .kind = Kind::kSwitch,
     .help = "Ask the host whether the recorded tasks are still in place and do again those "
             "that are not, for the selected actions.",
     .flag = &Options::repair},
    {.name = "repo",
     .kind = Kind::kSwitch,
     .help = "Synchronize RPM repositories only.",
     .flag = &Options::repo},
    {.name = "update",
     .kind = Kind::kSwitch,
     .help = "Update the system to the latest versions of packages.",
     .flag = &Options::update},
    {.name = "override",
     .kind = Kind::kSwitch,
     .help = "Override existing RPM packages with new versions.",
     .flag = &Options::override},
    {.name = "install",
     .kind = Kind::kSwitch,
     .help = "Install RPM packages defined in the configuration.",
     .flag = &Options::install},
    {.name = "uninstall",
     .kind = Kind::kSwitch,
     .help = "Uninstall RPM packages defined in the configuration.",
     .flag = &Options::uninstall},
    {.name = "units",
     .kind = Kind::kSwitch,
     .help = "Synchronize systemd unit files.",
     .flag = &Options::units},
    {.name = "images",
     .kind = Kind::kSwitch,
     .help = "Pull and update Docker images as specified in the configuration.",
     .flag = &Options::images},
    // The delay is counted in minutes by the reboot task, so the help says minutes.
    {.name = "reboot",
     .kind = Kind::kUint,
     .help = "Reboot the system after the specified number of minutes if syncing is successful. "
             "Zero disables reboot.",
     .count = &Options::reboot},
    {.name = "reboot-by-caller",
     .kind = Kind::kSwitch,
     .help = "With -reboot: when the reboot is due, record it and end the run there without "
             "waiting or rebooting; the caller reboots the system.",
     .flag = &Options::reboot_by_caller},
    {.name = "reboot-when-needed",
     .kind = Kind::kSwitch,
     .help = "With -reboot: reboot only when the package work changed a package on the reboot "
             "list, left a newer kernel than the running one, or staged a deployment.",
     .flag = &Options::reboot_when_needed},
    {.name = "probe-url",
     .kind = Kind::kAddress,
     .help = "Address that the connectivity probe asks for, such as a local mirror's on hosts "
             "that reach no public site. Empty skips the probe.",
     .text = &Options::probe_url},
    {.name = "reboot-lock",
     .kind = Kind::kAddress,
     .help = "Address of a lock server that hands out reboot slots (FleetLock): a due reboot "
             "first asks it for a slot and waits for one when refused. Empty takes none.",
     .text = &Options::reboot_lock},
    {.name = "reboot-group",
     .kind = Kind::kText,
     .help = "With -reboot-lock: the group whose slots the reboot takes.",
     .text = &Options::reboot_group},
    {.name = "reboot-lock-wait",
     .kind = Kind::kUint,
     .help = "With -reboot-lock: the most a run waits for a slot, in seconds, asking again now "
             "and then; 0 asks once.",
     .count = &Options::reboot_lock_wait},
    {.name = "lock-wait",
     .kind = Kind::kUint,
     .help = "The most a run waits in all, in seconds, for another program's package transaction "
             "to end before it starts one of its own; --check never waits.",
     .count = &Options::lock_wait},
    {.name = "verbose",
     .kind = Kind::kSwitch,
     .help = "Enable verbose mode for more detailed output.",
     .flag = &Options::verbose},
    {.name = "json",
     .kind = Kind::kSwitch,
     .help = "Write a report of the run or the preview to standard output when it ends, as one "
             "JSON document (format hostprep-report/1).",
     .flag = &Options::json},
    {.name = "version",
     .kind = Kind::kVersion,
     .help = "Print the program's name and version and exit."},
};

// Every slot is selected by a switch of the table above.
consteval bool everySlotHasItsSwitch() {
  for (const Slot& slot : kSlots) {
    bool found = false;
    for (const OptionSpec& spec : kOptionSpecs) {
      found = found || (spec.name == slot.option && spec.kind == Kind::kSwitch);
    }
    if (!found) return false;
  }
  return true;
}
static_assert(everySlotHasItsSwitch(), "a slot's option names a switch");

// "-all, -repo, ... or -images": --all and the slots' switches, each once, in the run's order.
std::string actionSwitchList() {
  std::vector<std::string_view> names = {"all"};
  for (const Slot& slot : kSlots) {
    if (std::find(names.begin(), names.end(), slot.option) == names.end()) {
      names.push_back(slot.option);
    }
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += '-';
    list += names[i];
  }
  return list;
}

// The defined defaults, shown on the usage screen.
const Options kDefaults;

const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& spec : kOptionSpecs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::optional<bool> parseTruth(std::string_view value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), value) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), value) != std::end(kFalse)) return false;
  return std::nullopt;
}

// Underscores may only separate digits, or follow a base prefix; never lead, trail or double up.
bool underscoresWellPlaced(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (asciiLower(s[1]) == 'b' || asciiLower(s[1]) == 'o' || asciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = asciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (hex ? isAsciiHexDigit(c) : isAsciiDigit(c)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Parses an unsigned count with an optional base prefix. Returns the reason on failure:
// "parse error" or "value out of range". Overflow is reported as soon as it happens, before
// later characters are looked at.
std::string_view parseCount(std::string_view text, uint64_t& out) {
  constexpr std::string_view kSyntax = "parse error";
  constexpr std::string_view kRange = "value out of range";
  if (text.empty()) return kSyntax;
  std::string_view digits = text;
  unsigned base = 10;
  if (digits[0] == '0') {
    char marker = digits.size() >= 3 ? asciiLower(digits[1]) : '\0';
    if (marker == 'b') {
      base = 2, digits.remove_prefix(2);
    } else if (marker == 'o') {
      base = 8, digits.remove_prefix(2);
    } else if (marker == 'x') {
      base = 16, digits.remove_prefix(2);
    } else {
      base = 8, digits.remove_prefix(1);
    }
  }
  uint64_t value = 0;
  bool underscores = false;
  for (char c : digits) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isAsciiDigit(c)) {
      digit = c - '0';
    } else if (isAsciiLetter(c)) {
      digit = asciiLower(c) - 'a' + 10;
    } else {
      return kSyntax;
    }
    if (digit >= base) return kSyntax;
    if (value > (UINT64_MAX - digit) / base) return kRange;
    value = value * base + digit;
  }
  if (underscores && !underscoresWellPlaced(text)) return kSyntax;
  out = value;
  return {};
}

ParseOutcome failure(const std::string& program, const std::string& message) {
  return {std::nullopt, kExitUsage, message + "\n" + usageText(program), ""};
}

ParseOutcome unexpectedArgument(const std::string& program, const std::string& arg) {
  return failure(program, "unexpected argument " + quoteText(arg));
}

}  // namespace

std::string invocationName(const std::vector<std::string>& args) {
  // An empty argument vector still gets a usage screen that names something runnable.
  return args.empty() ? std::string("hostprep") : args.front();
}

std::string versionText() { return "hostprep " HOSTPREP_VERSION "\n"; }

std::string_view programVersion() { return HOSTPREP_VERSION; }

std::string usageText(const std::string& program) {
  std::array<const OptionSpec*, std::size(kOptionSpecs)> sorted;
  std::transform(std::begin(kOptionSpecs), std::end(kOptionSpecs), sorted.begin(),
                 [](const OptionSpec& spec) { return &spec; });
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

  std::string out = "Usage of " + program + ":\n" + program + " [options]\nOptions:\n";
  for (const OptionSpec* spec : sorted) {
    out += "  -";
    out += spec->name;
    if (isText(spec->kind)) out += " string";
    if (spec->kind == Kind::kUint) out += " uint";
    out += "\n    \t";
    out += spec->help;
    // The defaults are those of Options itself, never values given on a command line.
    if (isText(spec->kind) && !(kDefaults.*spec->text).empty()) {
      out += " (default " + quoteText(kDefaults.*spec->text) + ")";
    }
    if (spec->kind == Kind::kUint && kDefaults.*spec->count != 0) {
      out += " (default " + std::to_string(kDefaults.*spec->count) + ")";
    }
    out += "\n";
  }
  out += "\nExamples:\n";
  out += "  " + program + " --config custom-config.yaml --all\n";
  out += "  " + program + " --update --verbose\n";
  out += "  " + program + " --install --override --reboot 30\n";
  return out;
}

namespace {

// One option word of the command line, split into its name and the value given with "=".
struct OptionWord {
  std::string_view name;
  std::optional<std::string> value;
};

// Applies `spec` (named `name`) to `options`, taking its value from `word` or else from the next
// argument, which `i` then moves past. nullopt to go on, or the outcome that ends parsing.
std::optional<ParseOutcome> applyOption(const std::string& program, const OptionSpec& spec,
                                        OptionWord word, const std::vector<std::string>& args,
                                        size_t& i, Options& options) {
  const std::string name(word.name);
  if (spec.kind == Kind::kSwitch || spec.kind == Kind::kVersion) {
    std::optional<bool> truth = word.value ? parseTruth(*word.value) : true;
    if (!truth) {
      return failure(program, "invalid boolean value " + quoteText(*word.value) + " for -" + name +
                                  ": parse error");
    }
    if (spec.kind == Kind::kVersion) {
      if (*truth) return ParseOutcome{std::nullopt, kExitOk, "", versionText()};
      return std::nullopt;
    }
    options.*spec.flag = *truth;
    return std::nullopt;
  }
  if (!word.value) {
    if (i + 1 >= args.size()) return failure(program, "flag needs an argument: -" + name);
    word.value = args[++i];
  }
  if (spec.kind == Kind::kAddress && !word.value->empty()) {
    // Refused here, before any file is read: a run would only find the address unreachable and
    // stop as if offline, and the service retry it for an hour. The message shows the address
    // as logs do, without its password.
    if (std::string fault = probeAddressFault(*word.value); !fault.empty()) {
      return failure(program, "invalid value " + quoteText(addressWithoutPassword(*word.value)) +
                                  " for flag -" + name + ": " + fault);
    }
  }
  if (spec.text == &Options::reboot_group) {
    if (std::string fault = lockGroupFault(*word.value); !fault.empty()) {
      return failure(
          program, "invalid value " + quoteText(*word.value) + " for flag -" + name + ": " + fault);
    }
  }
  if (isText(spec.kind)) {
    options.*spec.text = *word.value;
    return std::nullopt;
  }
  uint64_t count = 0;
  if (std::string_view reason = parseCount(*word.value, count); !reason.empty()) {
    return failure(program, "invalid value " + quoteText(*word.value) + " for flag -" + name +
                                ": " + std::string(reason));
  }
  options.*spec.count = count;
  return std::nullopt;
}

}  // namespace

ParseOutcome parseCommandLine(const std::vector<std::string>& args) {
  const std::string program = invocationName(args);
  Options options;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // hostprep takes no operands: a word meant as a file or a value (a configuration path
    // without --config, "false" after a switch) would otherwise be dropped without a word.
    if (arg.size() < 2 || arg[0] != '-') return unexpectedArgument(program, arg);
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == 2 && dashes == 2) {  // "--" ends the options; nothing may follow it
      if (i + 1 < args.size()) return unexpectedArgument(program, args[i + 1]);
      break;
    }
    OptionWord word{std::string_view(arg).substr(dashes), std::nullopt};
    if (word.name.empty() || word.name[0] == '-' || word.name[0] == '=') {
      return failure(program, "bad flag syntax: " + arg);
    }
    if (size_t equals = word.name.find('=', 1); equals != std::string_view::npos) {
      word.value = std::string(word.name.substr(equals + 1));
      word.name = word.name.substr(0, equals);
    }

    const OptionSpec* spec = findOption(word.name);
    if (spec == nullptr) {
      if (word.name == "h" || word.name == "help") {
        return {std::nullopt, kExitOk, usageText(program), ""};
      }
      return failure(program, "flag provided but not defined: -" + std::string(word.name));
    }
    if (std::optional<ParseOutcome> ended = applyOption(program, *spec, word, args, i, options)) {
      return std::move(*ended);
    }
  }

  // Applied after parsing on purpose: `all` wins over an explicit false for any single action.
  if (options.all) {
    for (const Slot& slot : kSlots) options.*findOption(slot.option)->flag = true;
  }
  // A preview of no task would say "nothing to do", which a script takes for a finished host;
  // a repair of no task, "nothing drifted".
  if ((options.check || options.repair) && !anyAction(options)) {
    return failure(program, std::string(options.check ? "-check" : "-repair") +
                                " needs an action switch: " + actionSwitchList());
  }
  // Without a delay no reboot is ever due, and the caller would wait for a word that never comes.
  if (options.reboot_by_caller && options.reboot == 0) {
    return failure(program, "-reboot-by-caller needs -reboot with a delay above 0");
  }
  // The caller reboots when and how it likes (the role bounds a roll-out itself); a slot taken
  // for it would be given back by no one who knows when its reboot came.
  if (options.reboot_by_caller && !options.reboot_lock.empty()) {
    return failure(program, "-reboot-by-caller and -reboot-lock cannot be combined");
  }
  if (options.reboot_when_needed && options.reboot == 0) {
    return failure(program, "-reboot-when-needed needs -reboot with a delay above 0");
  }
  return {std::move(options), kExitOk, "", ""};
}

bool switchOn(const Options& options, std::string_view name) {
  const OptionSpec* spec = findOption(name);
  return spec != nullptr && spec->flag != nullptr && options.*spec->flag;
}

bool anyAction(const Options& options) {
  return options.all || std::any_of(std::begin(kSlots), std::end(kSlots), [&](const Slot& slot) {
           return switchOn(options, slot.option);
         });
}

}  // namespace hostprep
