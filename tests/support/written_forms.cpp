/*
 * Turns the tables of status keys and report rows into the exact texts and flag sets that tests
 * compare with. Lookups filter the status table into slot lists, and the flag builders walk those
 * lists to decide which slots count as recorded for given switches and items. The status text is
 * put together in layers: the flags' sections, then the ledger of recorded items, then optionally
 * the reboot's lines, each relying on the indentation the one before leaves open. Report lines
 * come from a table of their own, and the usage screen is one literal with the program's name
 * inserted. Nothing here keeps state between calls.
 */
#include "support/written_forms.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hostprep::testing {
namespace {

// Spells the flag as a word, because std::to_string on a bool would give "1" or "0".
std::string text(bool flag) { return flag ? "true" : "false"; }

// Both reportLines() and reportLineOf() format through here, so a single expected line cannot
// differ in shape from the same line in the whole report.
std::string reportLine(std::string_view label, const std::string& value) {
  return "- " + std::string(label) + ": " + value;
}

// The flags' sections, which every status file has.
std::string flagsText(const std::string& deployed_at, const StatusFlags& flags) {
  std::string file;
  // Starts empty, which differs from the first row's section, so "system:" is written before the
  // first key.
  std::string_view section;
  for (const StatusKey& key : kStatusKeys) {
    // A header is written whenever the section changes from the row before. Rows of one section
    // must therefore stay next to each other in the table, or the header would appear twice.
    if (key.section != section) {
      section = key.section;
      file += std::string(section) + ":\n";
    }
    file += "    " + std::string(key.key) + ": ";
    // The time's row has a null flag pointer, so the flag is read only in the cases for flag rows.
    switch (key.value) {
      case StatusValue::kDeployedAt:
        file += "\"" + deployed_at + "\"\n";
        break;
      case StatusValue::kRunFlag:
      case StatusValue::kSlotFlag:
        file += text(flags.*key.flag) + "\n";
        break;
    }
  }
  return file;
}

}  // namespace

// The pointers refer to rows of the constexpr table, which has static storage, so they stay valid
// after the returned vector is gone.
std::vector<const StatusKey*> slotKeys() {
  std::vector<const StatusKey*> slots;
  for (const StatusKey& key : kStatusKeys) {
    if (key.value == StatusValue::kSlotFlag) slots.push_back(&key);
  }
  return slots;
}

std::vector<const StatusKey*> slotKeysOf(std::string_view option) {
  std::vector<const StatusKey*> slots;
  for (const StatusKey* key : slotKeys()) {
    if (key->option == option) slots.push_back(key);
  }
  return slots;
}

std::vector<std::string> statusKeysOf(const std::vector<const StatusKey*>& slots) {
  std::vector<std::string> keys;
  keys.reserve(slots.size());
  for (const StatusKey* key : slots) keys.emplace_back(key->status_key);
  return keys;
}

// Works on its own copy and appends missing slots at the end, since ledgerText() puts entries in
// table order anyway. Slots without a list, such as RpmPackagesUpdate, get no entry. Given a
// single entry for RpmPackagesInstall, the result holds nine: that one and an empty one for each
// of the other eight listed slots.
std::vector<LedgerEntry> everySlotsItems(std::vector<LedgerEntry> items) {
  for (const StatusKey* key : slotKeys()) {
    if (!key->listed) continue;
    const bool named = std::any_of(items.begin(), items.end(), [&](const LedgerEntry& entry) {
      return entry.status_key == key->status_key;
    });
    if (!named) items.push_back({key->status_key});
  }
  return items;
}

namespace {

// An entry with neither names nor pairs counts as no items, so the empty entries that
// everySlotsItems() adds never set a flag.
bool hasItems(const std::vector<LedgerEntry>& items, std::string_view status_key) {
  return std::any_of(items.begin(), items.end(), [&](const LedgerEntry& entry) {
    return entry.status_key == status_key && !(entry.names.empty() && entry.pairs.empty());
  });
}

}  // namespace

StatusFlags recordedBy(std::initializer_list<std::string_view> options,
                       const std::vector<LedgerEntry>& items) {
  StatusFlags flags;
  for (const StatusKey* key : slotKeys()) {
    const bool selected = std::find(options.begin(), options.end(), key->option) != options.end();
    // The options {"update", "install"} with no items set Update, which has no list, but leave
    // Install unset. Rebooted stays false whatever the options, because slotKeys() leaves its row
    // out.
    flags.*key->flag = selected && (!key->listed || hasItems(items, key->status_key));
  }
  return flags;
}

StatusFlags recordedByAll(const std::vector<LedgerEntry>& items) {
  StatusFlags flags;
  for (const StatusKey* key : slotKeys()) {
    flags.*key->flag = !key->listed || hasItems(items, key->status_key);
  }
  return flags;
}

std::string ledgerText(const std::vector<LedgerEntry>& entries) {
  if (entries.empty()) return {};
  std::string text =
      std::string(kLedgerSection) + ":\n    " + std::string(kLedgerCoveredKey) + ":\n";
  std::string_view section;
  for (const StatusKey& key : kStatusKeys) {
    const LedgerEntry* entry = nullptr;
    for (const LedgerEntry& candidate : entries) {
      // The last entry for a key wins if a key is given twice. The check for an empty key keeps
      // the deployed_at row from matching an entry without a status key.
      if (!key.status_key.empty() && candidate.status_key == key.status_key) entry = &candidate;
    }
    // Skipping before the header is written keeps a section without entries out of the ledger
    // altogether.
    if (entry == nullptr) continue;
    if (key.section != section) {
      section = key.section;
      text += "        " + std::string(section) + ":\n";
    }
    text += "            " + std::string(key.key) + ":";
    // A bare key would read as null in YAML, so an empty entry is written as an explicit empty
    // list.
    if (entry->names.empty() && entry->pairs.empty()) {
      text += " []\n";
      continue;
    }
    text += "\n";
    for (const std::string& name : entry->names) text += "                - " + name + "\n";
    for (const auto& [from, to] : entry->pairs) {
      // The dash and three spaces put "from" at column 20, and "to" is indented by the same 20
      // spaces, so both belong to one list item.
      text += "                -   from: " + from + "\n                    to: " + to + "\n";
    }
  }
  return text;
}

std::string statusFileText(const std::string& deployed_at, const StatusFlags& flags,
                           const std::vector<LedgerEntry>& items) {
  std::vector<LedgerEntry> recorded;
  for (const LedgerEntry& entry : items) {
    for (const StatusKey& key : kStatusKeys) {
      // The null test must come first, because the deployed_at row has no flag to read. An item
      // whose slot is not flagged is dropped, and a flagged slot without an item gets no ledger
      // entry.
      if (key.flag && key.status_key == entry.status_key && flags.*key.flag) {
        recorded.push_back(entry);
      }
    }
  }
  return flagsText(deployed_at, flags) + ledgerText(recorded);
}

std::string rebootRecordText(const RebootRecordForm& reboot) {
  std::string text = "    reboot:\n";
  // Leaves out a key whose value is empty, which is how an absent deployment or confirming boot
  // disappears from the record.
  auto field = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) text += "        " + std::string(key) + ": " + value + "\n";
  };
  // A boot id or a checksum that starts with a digit starts like a number, which YAML 1.1 readers
  // may take for one: it is quoted.
  auto hex = [](const std::string& id) {
    // "3f2a" comes back in quotes and "a3f2" as it is. An empty id stays empty, without quotes, so
    // that field() still leaves it out.
    return !id.empty() && id[0] >= '0' && id[0] <= '9' ? "\"" + id + "\"" : id;
  };
  field("boot_id", hex(reboot.boot_id));
  // The added quotes make this value non-empty, so the line is written even for an empty time.
  field("asked_at", "\"" + reboot.asked_at + "\"");
  field("deployment", hex(reboot.deployment));
  field("attempts", std::to_string(reboot.attempts));
  if (reboot.stopped_asking) field("stopped_asking", "true");
  field("confirmed_in", hex(reboot.confirmed_in));
  return text;
}

std::string statusFileText(const std::string& deployed_at, const StatusFlags& flags,
                           const std::vector<LedgerEntry>& items, const RebootRecordForm& reboot) {
  // Three arguments select the overload without a reboot, so this is no recursion.
  std::string text = statusFileText(deployed_at, flags, items);
  // The ledger's section is there when a slot's items are.
  std::string section(kLedgerSection);
  section += ":\n";
  // With no recorded items the text ends after the flags, and the header has to be added.
  // Otherwise the text ends inside the ledger, and the reboot's lines, indented by four spaces,
  // become a sibling of the covered key. They must therefore be appended last.
  if (text.find(section) == std::string::npos) text += section;
  text += rebootRecordText(reboot);
  return text;
}

std::vector<std::string> reportLines(const std::string& deployed_at, const StatusFlags& flags) {
  std::vector<std::string> lines = {std::string(kReportFirstLine)};
  for (const ReportLine& row : kReportLines) {
    // The row without a flag is the time, shown here without the quotes it has in the status file.
    lines.push_back(reportLine(row.label, row.flag ? text(flags.*row.flag) : deployed_at));
  }
  lines.emplace_back(kReportLastLine);
  return lines;
}

std::string reportLineOf(bool StatusFlags::*flag, bool value) {
  for (const ReportLine& row : kReportLines) {
    // Without the test for null, a null flag would match the time's row and yield a "Deployed at"
    // line with a truth value.
    if (flag && row.flag == flag) return reportLine(row.label, text(value));
  }
  // Reached for a null flag and for Rebooted, which has no row. ADD_FAILURE marks the test failed
  // but lets it go on, so the caller still receives an empty string; the fatal macros could not be
  // used in a function that returns a value.
  ADD_FAILURE() << "a flag without a line in the report's table";
  return {};
}

// The name appears five times: in the heading, in the synopsis and in the three examples. The
// neighbouring literals between them join into one before any + applies, so a stray + or comma
// there would change how the expression is built.
std::string usageScreen(const std::string& program) {
  return "Usage of " + program + ":\n" + program + " [options]\n" +
         "Options:\n"
         "  -all\n"
         "    \tPerform all synchronization tasks.\n"
         "  -check\n"
         "    \tShow what a run with the same options would do and where the host differs from "
         "the configuration, changing nothing.\n"
         "  -config string\n"
         "    \tPath to the source configuration YAML file. (default \"hostprep.yaml\")\n"
         "  -images\n"
         "    \tPull and update Docker images as specified in the configuration.\n"
         "  -install\n"
         "    \tInstall RPM packages defined in the configuration.\n"
         "  -json\n"
         "    \tWrite a report of the run or the preview to standard output when it ends, as one "
         "JSON document (format hostprep-report/1).\n"
         "  -lock-wait uint\n"
         "    \tThe most a run waits in all, in seconds, for another program's package transaction "
         "to end before it starts one of its own; --check never waits. (default 600)\n"
         "  -override\n"
         "    \tOverride existing RPM packages with new versions.\n"
         "  -probe-url string\n"
         "    \tAddress that the connectivity probe asks for, such as a local mirror's on hosts "
         "that reach no public site. Empty skips the probe. (default \"http://example.com\")\n"
         "  -reboot uint\n"
         "    \tReboot the system after the specified number of minutes if syncing is successful. "
         "Zero disables reboot.\n"
         "  -reboot-by-caller\n"
         "    \tWith -reboot: when the reboot is due, record it and end the run there without "
         "waiting or rebooting; the caller reboots the system.\n"
         "  -reboot-group string\n"
         "    \tWith -reboot-lock: the group whose slots the reboot takes. (default \"default\")\n"
         "  -reboot-lock string\n"
         "    \tAddress of a lock server that hands out reboot slots (FleetLock): a due reboot "
         "first asks it for a slot and waits for one when refused. Empty takes none.\n"
         "  -reboot-lock-wait uint\n"
         "    \tWith -reboot-lock: the most a run waits for a slot, in seconds, asking again now "
         "and then; 0 asks once.\n"
         "  -reboot-when-needed\n"
         "    \tWith -reboot: reboot only when the package work changed a package on the reboot "
         "list, left a newer kernel than the running one, or staged a deployment.\n"
         "  -repair\n"
         "    \tAsk the host whether the recorded tasks are still in place and do again those "
         "that are not, for the selected actions.\n"
         "  -repo\n"
         "    \tSynchronize RPM repositories only.\n"
         "  -status string\n"
         "    \tPath to the destination status YAML file. (default \"hostprep-status.yaml\")\n"
         "  -uninstall\n"
         "    \tUninstall RPM packages defined in the configuration.\n"
         "  -units\n"
         "    \tSynchronize systemd unit files.\n"
         "  -update\n"
         "    \tUpdate the system to the latest versions of packages.\n"
         "  -verbose\n"
         "    \tEnable verbose mode for more detailed output.\n"
         "  -version\n"
         "    \tPrint the program's name and version and exit.\n"
         "\n"
         "Examples:\n" +
         "  " + program + " --config custom-config.yaml --all\n" +  //
         "  " + program + " --update --verbose\n" +                 //
         "  " + program + " --install --override --reboot 30\n";
}

}  // namespace hostprep::testing
