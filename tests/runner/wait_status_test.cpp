/*
 * Checks how a raw wait status turns into success or an error text, and how signal numbers turn
 * into names. The statuses are composed with the C library's macros, so no child process is
 * started.
 */
#include "runner/wait_status.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace hostprep {
namespace {

TEST(WaitStatusOutcomeTest, DescribesHowTheChildEnded) {
  struct Case {
    int wait_status;
    const char* error;  // nullptr for success
  };
  // An exit code sits in the second byte and a fatal signal in the low seven bits: exit code 1
  // gives 256, and signal 11 with the core flag 128 gives 139. A stop puts 127 in the low byte and
  // the signal above it. Signals 34 and 64 have no name and fall back to their number.
  const Case cases[] = {
      {W_EXITCODE(0, 0), nullptr},
      {W_EXITCODE(1, 0), "exit status 1"},
      {W_EXITCODE(255, 0), "exit status 255"},
      {W_EXITCODE(0, SIGHUP), "signal: hangup"},
      {W_EXITCODE(0, SIGKILL), "signal: killed"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {W_EXITCODE(0, SIGABRT) | WCOREFLAG, "signal: aborted (core dumped)"},
      {W_EXITCODE(0, SIGTERM), "signal: terminated"},
      {W_EXITCODE(0, SIGSYS), "signal: bad system call"},
      {W_EXITCODE(0, 34), "signal: signal 34"},
      {W_EXITCODE(0, 64), "signal: signal 64"},
      {W_STOPCODE(SIGTSTP), "stop signal: stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait_status);
    Status outcome = waitStatusOutcome(c.wait_status);
    if (c.error == nullptr) {
      EXPECT_TRUE(outcome.ok()) << outcome.error().text;
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().text, c.error);
    }
  }
}

// The names are positional; a sample across the whole table catches a shifted entry.
TEST(SignalNameTest, NamesByNumber) {
  struct Case {
    int number;
    const char* name;
  };
  // Numbers 0 and 32 lie just outside the named range 1 to 31, so they test the fallback at both
  // ends.
  const Case cases[] = {
      {1, "hangup"},
      {5, "trace/breakpoint trap"},
      {8, "floating point exception"},
      {10, "user defined signal 1"},
      {12, "user defined signal 2"},
      {16, "stack fault"},
      {19, "stopped (signal)"},
      {22, "stopped (tty output)"},
      {23, "urgent I/O condition"},
      {24, "CPU time limit exceeded"},
      {29, "I/O possible"},
      {30, "power failure"},
      {31, "bad system call"},
      {32, "signal 32"},
      {0, "signal 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signalName(c.number), c.name) << "signal " << c.number;
  }
}

}  // namespace
}  // namespace hostprep
