#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "common/logger.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

void sleepFor(std::chrono::seconds duration) {
  if (duration.count() <= 0) return;
  // An absolute deadline on the monotonic clock: after a signal the sleep resumes towards the
  // same instant, so interruptions neither shorten nor stretch the wait, and setting the wall
  // clock does not move it.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  constexpr time_t kLatest = std::numeric_limits<time_t>::max();
  deadline.tv_sec = duration.count() > kLatest - deadline.tv_sec
                        ? kLatest
                        : deadline.tv_sec + static_cast<time_t>(duration.count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

bool rebootSystem(uint64_t delay_minutes, CommandRunner& runner, const Sleeper& sleep) {
  logLine(fillFormat("Waiting %d minutes before rebooting.\n", {std::to_string(delay_minutes)}));
  uint64_t minutes = std::min(delay_minutes, kMaxRebootDelayMinutes);
  sleep(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(minutes * 60)));
  // Always quiet: the host is about to go down, and its shutdown chatter is not ours to show.
  if (Status status = runner.run("systemctl", {"reboot"}, false); !status) {
    logLine(fillFormat("Error rebooting the system: %s\n", {status.error().text}));
    return false;
  }
  return true;
}

}  // namespace hostprep
