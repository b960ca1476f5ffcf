// Any bytes as a status file: a record or a "yaml: " error. A record that was read is written
// in a form that reads back as the same record, so an update never changes what it does not set.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/utf8.h"
#include "config/status.h"
#include "fuzz_check.h"

namespace {

bool sameRecord(hostprep::ConfigInit a, hostprep::ConfigInit b) {
  if (a.System.DeployedAt != b.System.DeployedAt) return false;
  for (const hostprep::StatusFlag& flag : hostprep::kStatusFlags) {
    if (flag.flag(a) != flag.flag(b)) return false;
  }
  return a.Ledger.Covered == b.Ledger.Covered && a.Ledger.RebootNeed == b.Ledger.RebootNeed &&
         a.Ledger.RebootAsked == b.Ledger.RebootAsked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hostprep::fuzz::check;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  hostprep::Result<hostprep::ConfigInit> record = hostprep::decodeConfigInit(bytes);
  if (!record.ok()) {
    const std::string& text = record.error().text;
    check(text.rfind("yaml: ", 0) == 0, "a decoding error is the YAML reader's", text);
    return 0;
  }
  // The reader only hands out what YAML can carry, so the writer never has to alter it.
  check(hostprep::isValidUtf8(record->System.DeployedAt), "a text read is valid UTF-8");
  const std::string written = hostprep::encodeConfigInit(*record);
  hostprep::Result<hostprep::ConfigInit> again = hostprep::decodeConfigInit(written);
  check(again.ok(), "the written form reads back", written);
  check(sameRecord(*record, *again), "the written form reads back as the same record", written);
  check(hostprep::encodeConfigInit(*again) == written, "writing is stable", written);
  return 0;
}
