/*
 * Keeps two vectors in step, one of whole lines and one of bare messages, filled by the sink.
 */
#include "support/log_capture.h"

#include <string_view>

#include <gtest/gtest.h>

#include "common/logger.h"
#include "support/sandbox.h"

namespace hostprep::testing {

LogCapture::LogCapture(std::time_t when) {
  Logger::instance().setClock([when] { return when; });
  Logger::instance().setSink([this](std::string_view written) {
    std::string line(written);
    lines_.push_back(line);
    constexpr size_t kStampLength = sizeof("YYYY/MM/DD HH:MM:SS ") - 1;
    // The prefix check comes first and rejects an empty line, for which back() would be undefined.
    if (!hasLogPrefix(line) || line.back() != '\n') {
      ADD_FAILURE() << "not a log line: \"" << line << "\"";
      messages_.push_back(line);
      return;
    }
    // A 26-character line keeps 26 - 20 - 1 = 5 characters.
    messages_.push_back(line.substr(kStampLength, line.size() - kStampLength - 1));
  });
}

LogCapture::~LogCapture() {
  Logger::instance().setSink({});
  Logger::instance().setClock({});
}

std::string LogCapture::text() const {
  std::string all;
  for (const std::string& line : lines_) all += line;
  return all;
}

void LogCapture::clear() {
  lines_.clear();
  messages_.clear();
}

}  // namespace hostprep::testing
