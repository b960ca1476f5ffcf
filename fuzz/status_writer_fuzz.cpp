// Any record must encode. The first two bytes choose the eleven flags; the rest, cut at NUL bytes,
// is the deployment time, then the ledger's items, dealt to the slots in turn (two texts make an
// override). The size measured beforehand is the written one. Texts that are valid UTF-8 come
// back unchanged after writing and reading, and any other text still gives a file that reads
// back with the same flags.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "config/slots.h"
#include "config/status.h"
#include "config/status_decode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hostprep::fuzz::check;
  if (size < 2) return 0;
  const unsigned bits = data[0] | (static_cast<unsigned>(data[1]) << 8);
  hostprep::ConfigInit record;
  std::vector<std::string> texts(1);
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back().push_back(static_cast<char>(data[i]));
    }
  }
  record.System.DeployedAt = texts[0];
  bool all_valid = hostprep::isValidUtf8(texts[0]);
  for (size_t i = 1; i < texts.size(); ++i) {
    const hostprep::Slot& slot = hostprep::kSlots[i % hostprep::kSlotCount];
    if (slot.list.kind() == hostprep::ListKind::kNone) continue;
    all_valid = all_valid && hostprep::isValidUtf8(texts[i]);
    hostprep::SlotCoverage& items = record.Ledger.Covered[std::string(slot.status_key)];
    if (slot.list.kind() == hostprep::ListKind::kNames) {
      items.Names.push_back(texts[i]);
    } else if (i + 1 < texts.size()) {
      all_valid = all_valid && hostprep::isValidUtf8(texts[i + 1]);
      items.Pairs.push_back({texts[i], texts[i + 1]});
      ++i;
    }
  }
  for (size_t i = 0; i < hostprep::kStatusFlags.size(); ++i) {
    hostprep::kStatusFlags[i].flag(record) = (bits >> i) & 1u;
  }

  const std::string written = hostprep::encodeConfigInit(record);
  check(hostprep::encodedConfigInitSize(record) == written.size(),
        "the measured size is the written one", written);
  hostprep::Result<hostprep::ConfigInit> read = hostprep::decodeConfigInit(written);
  check(read.ok(), "the written form reads back", written);
  for (const hostprep::StatusFlag& flag : hostprep::kStatusFlags) {
    check(flag.flag(*read) == flag.flag(record), "every flag reads back as written", flag.key);
  }
  if (hostprep::isValidUtf8(record.System.DeployedAt)) {
    check(read->System.DeployedAt == record.System.DeployedAt, "deployed_at reads back unchanged",
          written);
  }
  check(read->Ledger.Covered.size() == record.Ledger.Covered.size(),
        "every ledger entry reads back", written);
  if (all_valid) {
    check(read->Ledger.Covered == record.Ledger.Covered, "the ledger reads back unchanged",
          written);
    check(hostprep::encodeConfigInit(*read) == written, "a file read back writes the same",
          written);
  }
  return 0;
}
