#include "config/status_decode.h"

#include <algorithm>

#include "config/slots.h"
#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

// The one field of the status document that is not a flag.
constexpr std::string_view kSystemSection = "system";
constexpr std::string_view kDeployedAtKey = "deployed_at";

// "system" passes because the reboot's flag stands in it.
bool isStatusSection(std::string_view name) {
  return std::any_of(kStatusFlags.begin(), kStatusFlags.end(),
                     [&](const StatusFlag& flag) { return flag.section == name; });
}

const StatusFlag* findFlagField(std::string_view section, std::string_view field) {
  for (const StatusFlag& flag : kStatusFlags) {
    if (flag.section == section && flag.field == field) return &flag;
  }
  return nullptr;
}

const Slot* slotAt(std::string_view section, std::string_view key) {
  for (const Slot& slot : kSlots) {
    if (slot.section == section && slot.key == key) return &slot;
  }
  return nullptr;
}

void decodePair(YamlDecoder& decoder, std::vector<OverridePair>& out) {
  OverridePair pair;
  bool decoded = decoder.mapping("ledger override", [&](std::string_view key) {
    if (key == kOverrideFromKey) {
      decoder.text(pair.From);
    } else if (key == kOverrideToKey) {
      decoder.text(pair.To);
    }
  });
  if (decoded) out.push_back(std::move(pair));
}

// The reboot's part: the need where one of its fields is given, the reboot as it was asked for
// where one of its own is; either is absent otherwise.
void decodeReboot(YamlDecoder& decoder, StatusLedger& ledger) {
  auto need = [&]() -> RebootNeedRecord& {
    return ledger.RebootNeed ? *ledger.RebootNeed : ledger.RebootNeed.emplace();
  };
  auto asked = [&]() -> RebootAskedRecord& {
    return ledger.RebootAsked ? *ledger.RebootAsked : ledger.RebootAsked.emplace();
  };
  decoder.mapping("ledger reboot", [&](std::string_view field) {
    if (field == "needed") decoder.flag(need().Needed);
    if (field == "slot") decoder.text(need().Slot);
    if (field == "reason") decoder.text(need().Reason);
    if (field == kRebootBootIdKey) decoder.text(asked().BootId);
    if (field == kRebootAskedAtKey) decoder.text(asked().AskedAt);
    if (field == kRebootDeploymentKey) decoder.text(asked().Deployment);
    if (field == kRebootAttemptsKey) {
      double count = 0;
      decoder.number(count);
      asked().Attempts = attemptCount(count);
    }
    if (field == kRebootStoppedKey) decoder.flag(asked().StoppedAsking);
    if (field == kRebootConfirmedKey) decoder.text(asked().ConfirmedIn);
  });
}

// The ledger's items per slot, under the same section and key as the slot's flag. An entry that
// is present but null covers nothing, which is not the same as no entry at all.
void decodeLedger(YamlDecoder& decoder, StatusLedger& ledger) {
  decoder.mapping("section ledger", [&](std::string_view part) {
    if (part == kLedgerRebootKey) {
      decodeReboot(decoder, ledger);
      return;
    }
    if (part != kLedgerCoveredKey) return;
    decoder.mapping("ledger covered", [&](std::string_view section) {
      decoder.mapping("ledger section " + std::string(section), [&](std::string_view key) {
        const Slot* slot = slotAt(section, key);
        if (slot == nullptr || slot->list.kind() == ListKind::kNone) return;
        SlotCoverage& items = ledger.Covered[std::string(slot->status_key)];
        if (slot->list.kind() == ListKind::kPairs) {
          decoder.sequence("ledger list of overrides", [&] { decodePair(decoder, items.Pairs); });
        } else {
          decoder.textList(items.Names);
        }
      });
    });
  });
}

}  // namespace

Result<ConfigInit> decodeConfigInit(const std::string& bytes) {
  ConfigInit record;
  YamlDecoder decoder(bytes);
  decoder.mapping("status", [&](std::string_view section) {
    if (section == kLedgerSection) {
      decodeLedger(decoder, record.Ledger);
      return;
    }
    if (!isStatusSection(section)) return;
    std::string type_name = "section " + std::string(section);
    decoder.mapping(type_name, [&](std::string_view field) {
      if (section == kSystemSection && field == kDeployedAtKey) {
        decoder.text(record.System.DeployedAt);
      } else if (const StatusFlag* flag = findFlagField(section, field)) {
        decoder.flag(flag->flag(record));
      }
    });
  });
  if (Status status = decoder.finish(); !status) return status.error();
  return record;
}

}  // namespace hostprep
