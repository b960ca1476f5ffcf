/*
 * Checks the lines the logger writes: local date and time, the message, and a newline unless the
 * message already ends in one. Logger::instance() is shared by the whole process, so the fixture
 * installs a sink that collects lines and a clock that returns now_, and resets both afterwards.
 * One test resets them itself and captures standard error instead.
 */
#include "common/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace hostprep {
namespace {

constexpr std::time_t kLeapDayAfternoon = 1709211909;  // 2024-02-29 13:05:09 UTC
constexpr std::time_t kLateEvening = 1257894000;       // 2009-11-10 23:00:00 UTC

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::setTimeZone("UTC");
    Logger::instance().setSink([this](std::string_view line) { lines_.emplace_back(line); });
    Logger::instance().setClock([this] { return now_; });
  }

  // The lambdas from SetUp hold a pointer to the fixture, so they have to go before it is
  // destroyed; the logger lives on.
  void TearDown() override {
    Logger::instance().setSink({});
    Logger::instance().setClock({});
  }

  std::time_t now_ = kLeapDayAfternoon;
  std::vector<std::string> lines_;

 private:
  testing::SavedEnvironment saved_tz_{{"TZ"}};
};

TEST_F(LoggerTest, EachMessageIsOneLineWithDateAndTime) {
  const struct {
    std::time_t when;
    const char* message;
    const char* want;
  } cases[] = {
      {kLeapDayAfternoon, "hello", "2024/02/29 13:05:09 hello\n"},
      {0, "epoch", "1970/01/01 00:00:00 epoch\n"},
      // A trailing newline is kept, not doubled; an empty message still makes a line.
      {kLeapDayAfternoon, "Error reading config: gone\n",
       "2024/02/29 13:05:09 Error reading config: gone\n"},
      {kLeapDayAfternoon, "", "2024/02/29 13:05:09 \n"},
      {kLeapDayAfternoon, "blank after\n\n", "2024/02/29 13:05:09 blank after\n\n"},
      // Embedded line breaks travel in the same single write.
      {kLeapDayAfternoon, "a\nb", "2024/02/29 13:05:09 a\nb\n"},
  };
  for (const auto& c : cases) {
    lines_.clear();
    now_ = c.when;
    logLine(c.message);
    ASSERT_EQ(lines_.size(), 1u) << c.message;
    EXPECT_EQ(lines_[0], c.want);
  }
}

TEST_F(LoggerTest, UsesTheLocalTimeZone) {
  testing::setTimeZone("XYZ-3");  // three hours east of UTC, no tz database needed
  now_ = kLateEvening;
  logLine("east");
  // POSIX offsets count westward, so +5 is behind UTC: 23:00 becomes 18:00 the same day, while -3
  // above gives 02:00 on the next.
  testing::setTimeZone("XYZ+5");
  logLine("west");
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"2009/11/11 02:00:00 east\n", "2009/11/10 18:00:00 west\n"}));
}

// With the seams reset the logger uses the system clock and writes to file descriptor 2.
TEST_F(LoggerTest, DefaultsWriteToStandardErrorWithTheSystemClock) {
  Logger::instance().setSink({});
  Logger::instance().setClock({});
  char path[] = "/tmp/hostprep-logger-XXXXXX";
  int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  // The open descriptor keeps the file usable after its name is gone.
  unlink(path);
  int saved_stderr = dup(STDERR_FILENO);
  ASSERT_GE(saved_stderr, 0);
  ASSERT_EQ(dup2(capture, STDERR_FILENO), STDERR_FILENO);
  std::time_t before = std::time(nullptr);
  logLine("to standard error");
  std::time_t after = std::time(nullptr);
  // Put back before the next ASSERT, whose early return would otherwise leave standard error
  // pointing at the file.
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);

  char buffer[256];
  // Both descriptors share one file offset, which the write has moved to the end; pread starts at
  // 0 regardless.
  ssize_t size = pread(capture, buffer, sizeof buffer, 0);
  close(capture);
  ASSERT_GT(size, 0);
  std::string written(buffer, static_cast<size_t>(size));
  // The second may change between the two readings, so either time is accepted.
  EXPECT_TRUE(written == Logger::formatLine(before, "to standard error") ||
              written == Logger::formatLine(after, "to standard error"))
      << written;
}

}  // namespace
}  // namespace hostprep
