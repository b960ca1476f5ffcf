// Any bytes as what a web server or a redirect sends the probe: an answer head, and an address
// in a Location header. Neither may crash the reader, and an address read in the plain form must
// never carry anything into a request line or a Host header that was not a URL character.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "checks/answer_head.h"
#include "checks/url.h"
#include "fuzz_check.h"

namespace {

using hostprep::fuzz::check;

bool isRequestSafe(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  }
  return !text.empty();
}

void checkAddress(const std::optional<hostprep::UrlParts>& parts, const std::string& input) {
  if (!parts) return;
  const std::string formatted = hostprep::formatUrl(*parts);
  check(isRequestSafe(formatted) && isRequestSafe(hostprep::hostHeader(*parts)),
        "a plain address holds URL characters only", input);
  check(parts->target.front() == '/', "a request target starts with a slash", input);
  const auto again = hostprep::parsePlainUrl(formatted);
  check(again.has_value() && hostprep::formatUrl(*again) == formatted &&
            again->host == parts->host && again->port == parts->port &&
            again->target == parts->target,
        "a written address reads back as itself", formatted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const hostprep::HeadReading reading = hostprep::readAnswerHead(bytes);
  if (reading.progress == hostprep::HeadProgress::kComplete) {
    check(reading.head.status >= 200 && reading.head.status <= 999, "a final status", bytes);
    // The head ends at its empty line: what follows is body and changes nothing.
    const hostprep::HeadReading longer = hostprep::readAnswerHead(bytes + "\r\ngarbage\0");
    check(longer.progress == hostprep::HeadProgress::kComplete &&
              longer.head.status == reading.head.status &&
              longer.head.location == reading.head.location,
          "the body does not change the head", bytes);
  }

  checkAddress(hostprep::parsePlainUrl(bytes), bytes);
  static const auto base = hostprep::parsePlainUrl("http://site.test:8080/dir/page");
  checkAddress(hostprep::resolvePlainLocation(*base, bytes), bytes);
  return 0;
}
