// Any record must encode. The first two bytes choose the eleven flags and the rest is the
// deployment time: a text that is valid UTF-8 comes back unchanged after writing and reading,
// and any other text still gives a file that reads back with the same flags.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/utf8.h"
#include "config/status.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hostprep::fuzz::check;
  if (size < 2) return 0;
  const unsigned bits = data[0] | (static_cast<unsigned>(data[1]) << 8);
  hostprep::ConfigInit record;
  record.System.DeployedAt.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (size_t i = 0; i < hostprep::kStatusFlags.size(); ++i) {
    hostprep::kStatusFlags[i].flag(record) = (bits >> i) & 1u;
  }

  const std::string written = hostprep::encodeConfigInit(record);
  hostprep::Result<hostprep::ConfigInit> read = hostprep::decodeConfigInit(written);
  check(read.ok(), "the written form reads back", written);
  for (const hostprep::StatusFlag& flag : hostprep::kStatusFlags) {
    check(flag.flag(*read) == flag.flag(record), "every flag reads back as written", flag.key);
  }
  if (hostprep::isValidUtf8(record.System.DeployedAt)) {
    check(read->System.DeployedAt == record.System.DeployedAt, "deployed_at reads back unchanged",
          written);
  }
  return 0;
}
