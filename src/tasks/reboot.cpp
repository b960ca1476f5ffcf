#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "common/signals.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

// A signal that would end the process in the wait ends the wait instead, so that the reboot
// record can be taken back.
std::string signalName(int number) {
  std::string name = signalAbbreviation(number);
  return name.empty() ? "a signal" : name;
}

// Whether SIGTERM waits, held back, for this thread: a service manager that stops the unit sends
// it to every process of the unit at once.
bool stopRequestPending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGTERM) == 1;
}

timespec operator-(const timespec& a, const timespec& b) {
  timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
  if (d.tv_nsec < 0) {
    d.tv_nsec += 1'000'000'000;
    --d.tv_sec;
  }
  return d;
}

}  // namespace

void holdStopSignals() {
  sigset_t stops = terminatingSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

int sleepFor(std::chrono::seconds duration) {
  sigset_t stops = terminatingSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // One that came before the wait began counts as well.
  const timespec now_only{};
  if (int received = sigtimedwait(&stops, nullptr, &now_only); received > 0) return received;
  if (duration.count() <= 0) return 0;

  // An absolute deadline on the monotonic clock: after another signal the wait resumes towards
  // the same instant, so interruptions neither shorten nor stretch it, and setting the wall
  // clock does not move it.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  constexpr time_t kLatest = std::numeric_limits<time_t>::max();
  deadline.tv_sec = duration.count() > kLatest - deadline.tv_sec
                        ? kLatest
                        : deadline.tv_sec + static_cast<time_t>(duration.count());
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left = deadline - now;
    if (left.tv_sec < 0) return 0;
    int received = sigtimedwait(&stops, nullptr, &left);
    if (received > 0) return received;
    if (errno == EAGAIN) return 0;  // the time ran out
  }
}

RebootOutcome rebootSystem(uint64_t delay_minutes, CommandRunner& runner, const Sleeper& sleep,
                           const std::function<bool()>& before_handover) {
  logLine(fillFormat("Waiting %d minutes before rebooting.\n", {std::to_string(delay_minutes)}));
  uint64_t minutes = std::min(delay_minutes, kMaxRebootDelayMinutes);
  if (int signal =
          sleep(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(minutes * 60)));
      signal != 0) {
    logLine(fillFormat("Wait interrupted by %s, not rebooting.", {signalName(signal)}));
    return {.signal = signal};
  }
  if (!before_handover()) return {};
  // Always quiet: the host is about to go down, and its shutdown chatter is not ours to show.
  if (Status status = runner.run("systemctl", {"reboot"}, false); !status) {
    // The shutdown that the command asked for stops this unit, the command with it, and under
    // load it can do so before the command has returned: the stop already waiting here says that
    // the reboot was handed over. (Taking the record back would reboot the host a second time.)
    // Only a command that the stop ended on a signal is taken so: one that exited with its own
    // status refused the reboot, whatever signal waits here.
    const bool ended_on_signal = status.error().text.rfind("signal: ", 0) == 0;
    if (ended_on_signal && stopRequestPending()) return {.handed_over = true};
    logLine(fillFormat("Error rebooting the system: %s\n", {status.error().text}));
    return {.error = status.error().text};
  }
  return {.handed_over = true};
}

}  // namespace hostprep
