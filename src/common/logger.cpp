#include "common/logger.h"

#include <utility>

#include <unistd.h>

#include <cstdio>

namespace hostprep {

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

std::string Logger::formatLine(std::time_t when, std::string_view message) {
  std::tm local{};
  localtime_r(&when, &local);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(prefix);
  line += message;
  // The prefix ends in a space, so back() is valid even for an empty message.
  if (line.back() != '\n') line += '\n';
  return line;
}

void Logger::log(std::string_view message) {
  std::time_t now = clock_ ? clock_() : systemTime();
  std::string line = formatLine(now, message);
  if (sink_) {
    sink_(line);
    return;
  }
  // One write call per line; a short or failed write is deliberately ignored.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void Logger::setClock(Clock clock) { clock_ = std::move(clock); }
void Logger::setSink(Sink sink) { sink_ = std::move(sink); }

Logger::Clock Logger::exchangeClock(Clock clock) { return std::exchange(clock_, std::move(clock)); }

// An empty function returned here stands for standard error; passing it back restores that.
Logger::Sink Logger::exchangeSink(Sink sink) { return std::exchange(sink_, std::move(sink)); }

void logLine(std::string_view message) { Logger::instance().log(message); }

}  // namespace hostprep
