#ifndef HOSTPREP_CHECKS_ANSWER_HEAD_H_
#define HOSTPREP_CHECKS_ANSWER_HEAD_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace hostprep {

// What the probe learns from one answer: its status and where a redirect points.
struct AnswerHead {
  int status = 0;
  std::string location;  // the first Location header's value as written, blanks trimmed
};

enum class HeadProgress { kIncomplete, kMalformed, kComplete };

struct HeadReading {
  HeadProgress progress = HeadProgress::kIncomplete;
  AnswerHead head;  // set when complete
};

// An answer head longer than this is refused rather than waited for.
inline constexpr size_t kMaxAnswerHeadBytes = size_t{100} * 1024;

// Reads the HTTP/1.x answer that starts `bytes`: interim (1xx) answers are passed over, and the
// head of the first final answer is complete at its empty line (lines end in CRLF or LF). The
// body is never looked at. Malformed: a status line other than "HTTP/1.0" or "HTTP/1.1", a space
// and three digits (100 to 999) then the end or a space, or a NUL byte in the head.
HeadReading readAnswerHead(std::string_view bytes);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_ANSWER_HEAD_H_
