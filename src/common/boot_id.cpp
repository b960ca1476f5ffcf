#include "common/boot_id.h"

#include <algorithm>
#include <cstddef>

#include "common/ascii.h"
#include "common/quote.h"
#include "common/read_file.h"

namespace hostprep {

Result<std::string> parseBootId(std::string_view text) {
  std::string_view id = text;
  if (!id.empty() && id.back() == '\n') id.remove_suffix(1);
  constexpr std::size_t kLength = 36;
  bool kernels = id.size() == kLength;
  for (std::size_t i = 0; kernels && i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    kernels = dash ? id[i] == '-' : isAsciiHexDigit(id[i]) && asciiLower(id[i]) == id[i];
  }
  if (!kernels) {
    constexpr std::size_t kShown = 64;
    return Error{"not a boot id: " + quoteText(text.substr(0, kShown))};
  }
  return std::string(id);
}

Result<std::string> readBootId() {
  // The file holds 37 bytes; a larger one is not the kernel's.
  Result<std::string> text = readWholeFile(std::string(kBootIdPath), 4096);
  if (!text) return text.error();
  return parseBootId(*text);
}

}  // namespace hostprep
