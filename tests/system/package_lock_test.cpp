// Another program's transaction on the real package managers: dnf 4 with a live process named in
// its PID file, as dnf-automatic, PackageKit or Ansible leave it, and dnf5 inside a transaction
// that a slow scriptlet holds open. The run waits within --lock-wait, names the holder, records
// nothing and ends unfinished; once the holder is gone the next run does the work. Each check
// reads what the tools left: the RPM database and the status file.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "system/real_host.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kInstallConfig[] = "rpm_packages:\n  install: [sample-htop]\n";
constexpr char kHtop[] = "sample-htop-1.0-1.noarch";

// How long a run took, with what it gave.
struct TimedRun {
  ProcessResult result;
  std::chrono::steady_clock::duration took;
};

template <typename Run>
TimedRun timed(Run run) {
  const auto started = std::chrono::steady_clock::now();
  ProcessResult result = run();
  return {std::move(result), std::chrono::steady_clock::now() - started};
}

// The bounded outcome of a run against a held package manager: ended at the deadline of 5 s
// (not hanging), the holder named, the install not done and not recorded, exit status 3.
void expectGaveUpOn(const TimedRun& run, const std::string& holder) {
  EXPECT_EQ(run.result.exit_status, 3) << run.result.err;
  EXPECT_GE(run.took, 5s);
  EXPECT_LT(run.took, 30s);
  const std::vector<std::string> log = stampedMessages(run.result.err);
  EXPECT_THAT(log, Contains("Waiting for the package manager: " + holder + " holds it; 0 s of 5."));
  EXPECT_THAT(
      log, Contains("Gave up waiting for the package manager after 5 s: " + holder + " holds it."));
  EXPECT_THAT(log, Contains("Error installing packages: sample-htop"));
  EXPECT_THAT(log, Contains("- Packages installed: false"));
}

// The host with the helpers of these tests.
class LockTest : public RealHostTest {
 protected:
  LockTest() = default;
  explicit LockTest(std::string base) : RealHostTest(std::move(base)) {}

  // Starts `command` inside in the background, under a shell that waits for it: the sandbox's
  // first process reaps no orphans, and a zombie's /proc entry would still count as alive.
  // Returns the command's PID in the sandbox, which it writes to `pid_file`.
  std::string startInBackground(const std::string& pid_file, const std::string& command) {
    ProcessResult started = inside(
        {"sh", "-c",
         "(" + command + " & echo $! >" + pid_file + "; wait) </dev/null >/dev/null 2>&1 &"});
    EXPECT_EQ(started.exit_status, 0) << started.err;
    // The PID is there once its line is whole.
    std::string written;
    for (int i = 0; i < 100 && (written = readFile(pid_file)).find('\n') == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return trimmed(written);
  }
};

class Dnf4LockTest : public LockTest {
 protected:
  // A long-lived process inside, named python3 as dnf-automatic is; its PID in the sandbox.
  std::string startHolder() {
    return startInBackground(share("holder.pid"), "python3 -c 'import time; time.sleep(600)'");
  }
  void writePidFile(const std::string& pid) {
    ProcessResult written =
        inside({"sh", "-c",
                "mkdir -p /var/lib/dnf && printf %s " + pid + " >/var/lib/dnf/rpmdb_lock.pid"});
    ASSERT_EQ(written.exit_status, 0) << written.err;
  }
};

TEST_F(Dnf4LockTest, ALiveHolderIsWaitedForWithinTheBoundAndADeadOneNotAtAll) {
  writeFile(share("hostprep.yaml"), kInstallConfig);
  const std::string pid = startHolder();
  ASSERT_FALSE(pid.empty());
  writePidFile(pid);
  // The premise: dnf 4 itself waits for this holder (its own line under --verbose).
  ProcessResult dnf = inside({"timeout", "5", "dnf", "-y", "install", "sample-jq"}, 30s);
  ASSERT_EQ(dnf.exit_status, 124) << dnf.out << dnf.err;
  ASSERT_THAT(dnf.out + dnf.err, HasSubstr("Waiting for process with pid " + pid + " to finish."));

  TimedRun busy = timed([&] { return hostprep({"--install", "--lock-wait", "5"}, 60s); });

  expectGaveUpOn(busy, "process " + pid + " (python3)");
  EXPECT_THAT(packages(), Not(Contains(kHtop)));
  EXPECT_THAT(readFile(share("status.yaml")), HasSubstr("install: false"));

  // The holder gone, its PID stays in the file: dnf takes such a file over, and so the run
  // neither waits nor fails.
  ProcessResult killed = inside({"kill", "-9", pid});
  ASSERT_EQ(killed.exit_status, 0) << killed.err;
  for (int i = 0; i < 50 && std::filesystem::exists(root("/proc/" + pid)); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(readFile(root("/var/lib/dnf/rpmdb_lock.pid")), pid);

  TimedRun free = timed([&] { return hostprep({"--install", "--lock-wait", "5"}, 120s); });

  EXPECT_EQ(free.result.exit_status, 0) << free.result.err;
  EXPECT_THAT(free.result.err, Not(HasSubstr("package manager")));
  EXPECT_THAT(packages(), Contains(kHtop));
  EXPECT_THAT(readFile(share("status.yaml")), HasSubstr("install: true"));
}

// A PID file whose process started after the file was written names a PID used again: no
// transaction, but dnf 4 would wait for that process as long as it lives. The run fails the
// install at once instead, naming the file, rather than hang in dnf for the whole budget or
// longer.
TEST_F(Dnf4LockTest, AReusedPidFailsTheInstallAtOnce) {
  writeFile(share("hostprep.yaml"), kInstallConfig);
  writePidFile("1");  // any PID: the file's time is what makes it stale
  const std::string pid = startHolder();
  ASSERT_FALSE(pid.empty());
  ProcessResult aged = inside({"sh", "-c",
                               "printf %s " + pid +
                                   " >/var/lib/dnf/rpmdb_lock.pid && touch -d '-1 hour' "
                                   "/var/lib/dnf/rpmdb_lock.pid"});
  ASSERT_EQ(aged.exit_status, 0) << aged.err;

  TimedRun run = timed([&] { return hostprep({"--install"}, 60s); });

  EXPECT_EQ(run.result.exit_status, 3) << run.result.err;
  EXPECT_LT(run.took, 20s);
  EXPECT_THAT(stampedMessages(run.result.err),
              Contains("The package manager cannot start: stale lock /var/lib/dnf/rpmdb_lock.pid: "
                       "it names process " +
                       pid +
                       " (python3), which started after the file was written; dnf would wait "
                       "for it; remove the file."));
  EXPECT_THAT(packages(), Not(Contains(kHtop)));
  inside({"kill", "-9", pid});
}

class Dnf5LockTest : public LockTest {
 protected:
  Dnf5LockTest() : LockTest("dnf5") {}
};

// sample-slow's scriptlet (Lua, run by rpm itself: the dnf5 host has no /bin/sh package) holds
// dnf5's transaction open until the test lets it go.
constexpr char kSlowSpec[] = R"(Name: sample-slow
Version: 1.0
Release: 1
Summary: A package whose installation waits
License: MIT
BuildArch: noarch
AutoReqProv: no
%description
Waits in its scriptlet until told to go on.
%pre -p <lua>
local started = io.open("@SHARE@/started", "w")
started:close()
for i = 1, 300 do
  if posix.access("@SHARE@/release") then break end
  posix.sleep(1)
end
%files
)";

TEST_F(Dnf5LockTest, ATransactionHeldOpenIsWaitedForWithinTheBound) {
  writeFile(share("hostprep.yaml"), kInstallConfig);
  std::string spec = kSlowSpec;
  for (std::size_t at; (at = spec.find("@SHARE@")) != std::string::npos;) {
    spec.replace(at, 7, share(""));
  }
  writeFile(share("slow.spec"), spec);
  ProcessResult built = inside(
      {"rpmbuild", "--quiet", "--define", "_topdir " + share("top"), "-bb", share("slow.spec")});
  ASSERT_EQ(built.exit_status, 0) << built.err;
  const std::string pid =
      startInBackground(share("dnf5.pid"),
                        "dnf5 -y install " + share("top/RPMS/noarch/sample-slow-1.0-1.noarch.rpm") +
                            " >" + share("dnf5.out") + " 2>&1");
  ASSERT_FALSE(pid.empty());
  for (int i = 0; i < 600 && !std::filesystem::exists(share("started")); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::filesystem::exists(share("started"))) << readFile(share("dnf5.out"));

  TimedRun busy = timed([&] { return hostprep({"--install", "--lock-wait", "5"}, 60s); });

  expectGaveUpOn(busy, "process " + pid + " (dnf5)");
  EXPECT_THAT(packages(), Not(Contains(kHtop)));
  EXPECT_THAT(readFile(share("status.yaml")), HasSubstr("install: false"));

  // The transaction over, the next run installs.
  writeFile(share("release"), "");
  for (int i = 0; i < 600 && std::filesystem::exists(root("/proc/" + pid)); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(std::filesystem::exists(root("/proc/" + pid))) << readFile(share("dnf5.out"));
  ASSERT_THAT(packages(), Contains("sample-slow-1.0-1.noarch")) << readFile(share("dnf5.out"));

  ProcessResult free = hostprep({"--install", "--lock-wait", "5"}, 120s);

  EXPECT_EQ(free.exit_status, 0) << free.err;
  EXPECT_THAT(free.err, Not(HasSubstr("package manager")));
  EXPECT_THAT(packages(), Contains(kHtop));
  EXPECT_THAT(readFile(share("status.yaml")), HasSubstr("install: true"));
}

}  // namespace
}  // namespace hostprep::testing
