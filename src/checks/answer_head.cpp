#include "checks/answer_head.h"

#include <algorithm>

#include "checks/ascii.h"

namespace hostprep {

namespace {

constexpr std::string_view kStatusPrefix = "HTTP/1.";

// 0 when `line` is no status line.
int statusOf(std::string_view line) {
  if (!line.starts_with(kStatusPrefix)) return 0;
  line.remove_prefix(kStatusPrefix.size());
  if (line.size() < 5 || (line[0] != '0' && line[0] != '1') || line[1] != ' ' ||
      !std::all_of(line.begin() + 2, line.begin() + 5, isAsciiDigit) || line[2] == '0') {
    return 0;
  }
  if (line.size() > 5 && line[5] != ' ') return 0;
  return (line[2] - '0') * 100 + (line[3] - '0') * 10 + (line[4] - '0');
}

// Whether `partial`, the start of a status line, can still become one: garbage is refused as
// soon as it shows, instead of when the connection ends.
bool canStartStatusLine(std::string_view partial) {
  const size_t shared = std::min(partial.size(), kStatusPrefix.size());
  return partial.substr(0, shared) == kStatusPrefix.substr(0, shared);
}

}  // namespace

HeadReading readAnswerHead(std::string_view bytes) {
  HeadReading reading;
  AnswerHead& head = reading.head;
  bool in_head = false;  // past a status line, before its empty line
  size_t position = 0;
  while (true) {
    const auto newline = bytes.find('\n', position);
    if (newline == std::string_view::npos) {
      const std::string_view partial = bytes.substr(position);
      const bool bad = partial.find('\0') != std::string_view::npos ||
                       (!in_head && !canStartStatusLine(partial));
      reading.progress = bad ? HeadProgress::kMalformed : HeadProgress::kIncomplete;
      return reading;
    }
    std::string_view line = bytes.substr(position, newline - position);
    position = newline + 1;
    if (line.find('\0') != std::string_view::npos) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!in_head) {
      head.status = statusOf(line);
      if (head.status == 0) break;
      head.location.clear();
      in_head = true;
    } else if (line.empty()) {
      if (head.status >= 200) {
        reading.progress = HeadProgress::kComplete;
        return reading;
      }
      in_head = false;  // an interim answer; the real one follows
    } else if (head.location.empty() && startsWithNoCase(line, "location:")) {
      head.location = trimBlanks(line.substr(std::string_view("location:").size()));
    }
  }
  reading.progress = HeadProgress::kMalformed;
  return reading;
}

}  // namespace hostprep
