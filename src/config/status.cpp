#include "config/status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/atomic_file.h"
#include "common/read_file.h"
#include "common/utf8.h"
#include "config/slots.h"
#include "config/yaml_writer.h"

namespace hostprep {

namespace {

// The reboot's flag takes index 0 and slot i lands at i + 1, so the registry's order becomes the
// written order and a new slot needs no edit here.
constexpr auto kFlagTable = [] {
  std::array<StatusFlag, kSlotCount + 1> flags{};
  flags[0] = {kSystemRebooted, "system", "rebooted",
              recordFlag<&ConfigInit::System, &SystemStatus::Rebooted>};
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    flags[i + 1] = {kSlots[i].status_key, kSlots[i].section, kSlots[i].key, kSlots[i].recorded};
  }
  return flags;
}();

constexpr int kIndentStep = 4;

// The written form, or only its length: the probe before a run's first change needs the size of
// the rewrite, not its text, and a rewrite reserves that size before it writes. Both go through
// the same lines below, so the two cannot disagree.
class Encoding {
 public:
  // Writes into `out`, or (null) only counts.
  explicit Encoding(std::string* out) : out_(out) {}

  Encoding& append(std::string_view text) {
    if (out_ != nullptr) {
      out_->append(text);
    } else {
      counted_ += text.size();
    }
    return *this;
  }
  Encoding& append(std::size_t count, char c) {
    if (out_ != nullptr) {
      out_->append(count, c);
    } else {
      counted_ += count;
    }
    return *this;
  }
  // yamlTextValue(text, key_indent).
  Encoding& value(std::string_view text, int key_indent) {
    if (out_ != nullptr) {
      appendYamlTextValue(*out_, text, key_indent, valid_utf8_);
    } else {
      counted_ += yamlTextValueSize(text, key_indent, valid_utf8_);
    }
    return *this;
  }

  std::size_t counted() const { return counted_; }
  // Whether every text given to value() was valid UTF-8.
  bool validUtf8() const { return valid_utf8_; }

 private:
  std::string* out_;
  std::size_t counted_ = 0;
  bool valid_utf8_ = true;
};

// One item of a block sequence whose dash stands at column `indent`.
void appendItem(Encoding& out, int indent, std::string_view text) {
  out.append(static_cast<size_t>(indent), ' ').append("- ");
  out.value(text, indent).append("\n");
}

// An override pair as an item of a block sequence: the mapping's keys aligned one step in, so
// that the file keeps its four-blank indentation throughout.
void appendPairItem(Encoding& out, int indent, const OverridePair& pair) {
  const int key_indent = indent + kIndentStep;
  out.append(static_cast<size_t>(indent), ' ').append("-   ");
  out.append(kOverrideFromKey).append(": ").value(pair.From, key_indent);
  out.append("\n").append(static_cast<size_t>(key_indent), ' ');
  out.append(kOverrideToKey).append(": ").value(pair.To, key_indent);
  out.append("\n");
}

// The items each recorded slot covered, under `covered:`; nothing while no slot has an entry.
void appendCovered(Encoding& out, const StatusLedger& ledger) {
  if (ledger.Covered.empty()) return;
  constexpr int kSectionIndent = kIndentStep * 2;
  constexpr int kKeyIndent = kIndentStep * 3;
  constexpr int kItemIndent = kIndentStep * 4;
  out.append(static_cast<size_t>(kIndentStep), ' ').append(kLedgerCoveredKey).append(":\n");
  std::string_view section;
  for (const Slot& slot : kSlots) {
    auto covered = ledger.Covered.find(slot.status_key);
    if (covered == ledger.Covered.end()) continue;
    if (slot.section != section) {
      section = slot.section;
      out.append(static_cast<size_t>(kSectionIndent), ' ').append(section).append(":\n");
    }
    out.append(static_cast<size_t>(kKeyIndent), ' ').append(slot.key).append(":");
    const SlotCoverage& items = covered->second;
    if (items.Names.empty() && items.Pairs.empty()) {
      out.append(" []\n");
      continue;
    }
    out.append("\n");
    for (const std::string& name : items.Names) appendItem(out, kItemIndent, name);
    for (const OverridePair& pair : items.Pairs) appendPairItem(out, kItemIndent, pair);
  }
}

// The reboot's part: the need, then the reboot as it was asked for; a text left empty is not
// written.
void appendReboot(Encoding& out, const StatusLedger& ledger) {
  if (!ledger.RebootNeed && !ledger.RebootAsked) return;
  constexpr int kFieldIndent = kIndentStep * 2;
  out.append(static_cast<size_t>(kIndentStep), ' ').append(kLedgerRebootKey).append(":\n");
  const std::string field(static_cast<size_t>(kFieldIndent), ' ');
  auto text = [&](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    out.append(field).append(key).append(": ").value(value, kFieldIndent).append("\n");
  };
  if (const auto& need = ledger.RebootNeed) {
    out.append(field).append("needed: ").append(need->Needed ? "true" : "false").append("\n");
    text("slot", need->Slot);
    text("reason", need->Reason);
  }
  if (const auto& asked = ledger.RebootAsked) {
    text(kRebootBootIdKey, asked->BootId);
    text(kRebootAskedAtKey, asked->AskedAt);
    text(kRebootDeploymentKey, asked->Deployment);
    out.append(field).append(kRebootAttemptsKey).append(": ");
    out.append(std::to_string(asked->Attempts)).append("\n");
    if (asked->StoppedAsking) out.append(field).append(kRebootStoppedKey).append(": true\n");
    text(kRebootConfirmedKey, asked->ConfirmedIn);
  }
}

// The ledger after the flags, its slots in the registry's order, then the reboot; nothing at all
// while it is empty, so that a file whose slots were never recorded keeps the flags' form alone.
void appendLedger(Encoding& out, const StatusLedger& ledger) {
  if (ledger.empty()) return;
  out.append(kLedgerSection).append(":\n");
  appendCovered(out, ledger);
  appendReboot(out, ledger);
}

void encodeInto(Encoding& out, const ConfigInit& record) {
  constexpr int kFieldIndent = 4;
  const std::string indent(kFieldIndent, ' ');
  out.append("system:\n").append(indent).append("deployed_at: ");
  out.value(record.System.DeployedAt, kFieldIndent).append("\n");
  // The accessors hand out mutable references, so the flags are read from a copy: of the flags'
  // sections alone, since the ledger can be as large as the configuration.
  ConfigInit flags;
  flags.System = record.System;
  flags.RpmRepositories = record.RpmRepositories;
  flags.RpmPackages = record.RpmPackages;
  flags.SystemdUnits = record.SystemdUnits;
  flags.DockerImages = record.DockerImages;
  std::string_view section = "system";
  for (const StatusFlag& flag : kStatusFlags) {
    if (flag.section != section) {
      section = flag.section;
      out.append(section).append(":\n");
    }
    out.append(indent).append(flag.field).append(": ");
    out.append(flag.flag(flags) ? "true\n" : "false\n");
  }
  appendLedger(out, record.Ledger);
}

}  // namespace

const std::span<const StatusFlag> kStatusFlags = kFlagTable;

const StatusFlag* findStatusFlag(std::string_view key) {
  for (const StatusFlag& flag : kStatusFlags) {
    if (flag.key == key) return &flag;
  }
  return nullptr;
}

std::string formatDeployedAt(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(text, static_cast<size_t>(n));
  // The sign is taken off before the division, so that neither hours nor minutes print a minus of
  // their own: -12600 seconds give 210 minutes, written as "-03:30".
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  long minutes = std::labs(offset) / 60;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return out + text;
}

std::size_t encodedConfigInitSize(const ConfigInit& record) {
  Encoding counting(nullptr);
  encodeInto(counting, record);
  return counting.counted();
}

namespace {

// Room for the written form but for the quotes and escapes of a few texts, found from the texts'
// sizes alone (measuring the form would look at every text once more): enough that a large
// record is not copied as its text grows.
std::size_t roomFor(const ConfigInit& record) {
  constexpr std::size_t kFlagsAndReboot = 1024;
  constexpr std::size_t kEntry = 64;
  constexpr std::size_t kQuotes = 2;
  // "- NAME\n" below its key, and "-   from: FROM\n    to: TO\n" with the second line aligned.
  constexpr std::size_t kItemIndent = std::size_t{kIndentStep} * 4;
  constexpr std::size_t kItem = kItemIndent + 3 + kQuotes;
  constexpr std::size_t kPair = kItemIndent + 4 + kOverrideFromKey.size() + 3 + kItemIndent +
                                kIndentStep + kOverrideToKey.size() + 3 + kQuotes * 2;
  std::size_t room = kFlagsAndReboot + record.System.DeployedAt.size();
  for (const auto& [key, items] : record.Ledger.Covered) {
    room += kEntry;
    for (const std::string& name : items.Names) room += name.size() + kItem;
    for (const OverridePair& pair : items.Pairs) room += pair.From.size() + pair.To.size() + kPair;
  }
  return room;
}

// The written form, and whether every text in it was valid UTF-8.
std::string encodeChecked(const ConfigInit& record, bool& valid_utf8) {
  std::string out;
  out.reserve(roomFor(record));
  Encoding writing(&out);
  encodeInto(writing, record);
  valid_utf8 = writing.validUtf8();
  return out;
}

}  // namespace

std::string encodeConfigInit(const ConfigInit& record) {
  bool valid_utf8 = true;
  return encodeChecked(record, valid_utf8);
}

namespace {

// The writer would have to alter a text that is not UTF-8, so such a record is refused rather
// than written differently from what it holds; this names the part at fault once the encoding
// found one.
Status checkWritable(const ConfigInit& record) {
  if (!isValidUtf8(record.System.DeployedAt)) {
    return Error{"error marshalling YAML: deployed_at is not valid UTF-8"};
  }
  for (const auto& [key, items] : record.Ledger.Covered) {
    const bool valid =
        std::all_of(items.Names.begin(), items.Names.end(), isValidUtf8) &&
        std::all_of(items.Pairs.begin(), items.Pairs.end(), [](const OverridePair& pair) {
          return isValidUtf8(pair.From) && isValidUtf8(pair.To);
        });
    if (!valid)
      return Error{"error marshalling YAML: the ledger of " + key + " is not valid UTF-8"};
  }
  if (const auto& need = record.Ledger.RebootNeed;
      need && !(isValidUtf8(need->Slot) && isValidUtf8(need->Reason))) {
    return Error{"error marshalling YAML: the ledger's reboot need is not valid UTF-8"};
  }
  if (const auto& asked = record.Ledger.RebootAsked;
      asked && !(isValidUtf8(asked->BootId) && isValidUtf8(asked->AskedAt) &&
                 isValidUtf8(asked->Deployment) && isValidUtf8(asked->ConfirmedIn))) {
    return Error{"error marshalling YAML: the ledger's reboot record is not valid UTF-8"};
  }
  return {};
}

Result<std::string> marshal(const ConfigInit& record) {
  bool valid_utf8 = true;
  std::string encoded = encodeChecked(record, valid_utf8);
  if (!valid_utf8) {
    if (Status writable = checkWritable(record); !writable) return writable.error();
  }
  return encoded;
}

// Keeps the error's code beside the longer text, so a caller can still tell the cause by its
// number.
Error wrapped(std::string_view frame, const Error& error) {
  return Error{std::string(frame) + error.text, error.code};
}

Status writeStatusFile(const std::string& path, std::string_view bytes) {
  auto file = FileReplacement::open(path);
  if (!file) return wrapped("error creating YAML file: ", file.error());
  if (Status written = file->write(bytes); !written) {
    return wrapped("error writing YAML file: ", written.error());
  }
  if (Status committed = file->commit(); !committed) {
    return wrapped("error writing YAML file: ", committed.error());
  }
  return {};
}

}  // namespace

Result<ConfigInit> readConfigInit(const std::string& path, std::time_t now) {
  auto bytes = readWholeFile(path, kDocumentSizeLimit);
  if (bytes) return decodeConfigInit(*bytes);
  // Only a missing file leads to a new record. Any other failure is returned, since writing here
  // would replace recorded progress with a record whose flags are all false.
  if (bytes.error().code != ENOENT) return bytes.error();

  ConfigInit record;
  record.System.DeployedAt = formatDeployedAt(now);
  auto encoded = marshal(record);
  if (!encoded) return encoded.error();
  if (Status written = writeStatusFile(path, *encoded); !written) return written.error();
  return record;
}

Status checkStatusPath(const std::string& path, bool report_on_standard_output) {
  if (Status kind = checkFileKind(path, Devices::kNone); !kind) return kind;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  struct stat output {};
  if (report_on_standard_output && ::fstat(STDOUT_FILENO, &output) == 0 &&
      output.st_dev == info.st_dev && output.st_ino == info.st_ino) {
    return Error{"open " + path + ": is standard output, where the report goes"};
  }
  if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
    return Error{path + " has " + std::to_string(info.st_nlink) +
                 " hard links; a status file must have one name, since runs through another "
                 "name would not wait for this one (remove the other links)"};
  }
  return {};
}

namespace {

// probeReplacement()'s error in the frame that writeStatusFile() gives the same step's.
Status probedAs(const Status& probed) {
  if (probed) return {};
  const bool opening = probed.error().text.rfind("open ", 0) == 0;
  return wrapped(opening ? "error creating YAML file: " : "error writing YAML file: ",
                 probed.error());
}

}  // namespace

Status probeStatusFileCreation(const std::string& path) {
  ConfigInit fresh;
  fresh.System.DeployedAt = formatDeployedAt(std::time(nullptr));
  return probedAs(probeReplacement(path, encodedConfigInitSize(fresh)));
}

Status probeStatusRewrite(const std::string& path, const ConfigInit& record) {
  // Setting a flag makes the file no longer (true is shorter than false), and taking a record
  // back gives it its length again; what grows is the reboot's record, which gains the boot, the
  // time, the deployment and the count. The probe takes room for the record as it stands and
  // for the longest such record beside it, so that a file system with room for less is found
  // now; only the size matters there, so the record is measured, not written out a second time.
  static const std::size_t kRebootRoom = [] {
    ConfigInit longest;
    longest.Ledger.RebootAsked =
        RebootAskedRecord{.BootId = std::string(kBootIdLength, 'f'),
                          .AskedAt = "0000-00-00T00:00:00+00:00",
                          .Deployment = std::string(kLongestDeployment, 'f'),
                          .Attempts = std::numeric_limits<int>::max(),
                          .StoppedAsking = true,
                          .ConfirmedIn = std::string(kBootIdLength, 'f')};
    return encodedConfigInitSize(longest) - encodedConfigInitSize(ConfigInit{});
  }();
  Encoding counting(nullptr);
  encodeInto(counting, record);
  if (!counting.validUtf8()) {
    if (Status writable = checkWritable(record); !writable) return writable;
  }
  return probedAs(probeReplacement(path, counting.counted() + kRebootRoom));
}

Status updateYAMLValue(const std::string& path, std::string_view key, bool value,
                       ConfigInit& record) {
  const StatusFlag* flag = findStatusFlag(key);
  if (flag == nullptr) return Error{"key not found in YAML file: " + std::string(key)};
  // The flag changes before the file is written, so after a failed write the caller's record
  // already holds the new value.
  flag->flag(record) = value;
  auto encoded = marshal(record);
  if (!encoded) return encoded.error();
  return writeStatusFile(path, *encoded);
}

}  // namespace hostprep
