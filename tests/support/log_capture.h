#ifndef HOSTPREP_TESTS_SUPPORT_LOG_CAPTURE_H_
#define HOSTPREP_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <ctime>
#include <string>
#include <vector>

namespace hostprep::testing {

// Takes what the process-wide logger writes, for as long as it lives, with the logger's clock
// stopped at `when`; on destruction the logger writes to standard error with the system clock
// again. Held as a fixture member, it covers the whole test, SetUp and TearDown included.
class LogCapture {
 public:
  explicit LogCapture(std::time_t when = 0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line as written, time stamp and line end included.
  const std::vector<std::string>& lines() const { return lines_; }
  // Each line's message: the "YYYY/MM/DD HH:MM:SS " stamp and the line end taken off. A line
  // without both fails the test and is kept whole.
  const std::vector<std::string>& messages() const { return messages_; }
  // Everything written, in one text.
  std::string text() const;
  // Forgets what was written so far.
  void clear();

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> messages_;
};

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_LOG_CAPTURE_H_
