// Any bytes as a source configuration: a record or a "yaml: " error, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hostprep::fuzz::check;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  hostprep::Result<hostprep::Config> config = hostprep::decodeConfig(bytes);
  if (!config.ok()) {
    const std::string& text = config.error().text;
    check(text.rfind("yaml: ", 0) == 0, "a decoding error is the YAML reader's", text);
  }
  return 0;
}
