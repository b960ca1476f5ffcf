#ifndef HOSTPREP_COMMON_LOGGER_H_
#define HOSTPREP_COMMON_LOGGER_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace hostprep {

// The one process-wide logger. Each message becomes one line on standard error:
// "YYYY/MM/DD HH:MM:SS message", local time, a newline added only when the message lacks one,
// written with a single write call whose failure is ignored.
class Logger {
 public:
  using Clock = hostprep::Clock;
  using Sink = std::function<void(std::string_view line)>;

  static Logger& instance();

  void log(std::string_view message);

  // The run sets the host's clock here, tests their own clock and sink; an empty function
  // restores the default (the system clock, standard error).
  void setClock(Clock clock);
  void setSink(Sink sink);
  // Set the clock or where lines go and return the one before, so that a caller can put it back.
  Clock exchangeClock(Clock clock);
  Sink exchangeSink(Sink sink);

  // The line as it is written for `message` at time `when`.
  static std::string formatLine(std::time_t when, std::string_view message);

 private:
  Logger() = default;
  Clock clock_;
  Sink sink_;
};

// Shorthand for Logger::instance().log(message).
void logLine(std::string_view message);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_LOGGER_H_
