/*
 * Tests the wait for the package manager's lock without real time passing. The fixture hands
 * PackageLockWait a look that plays back queued holders and a sleep that records its duration and
 * returns at once; a test queues holders, calls untilFree, then checks the looks, the sleeps and
 * the logged lines. Budget, stale lock, failing look and preview are tried on the wait alone. The
 * last test puts a wait into a TaskContext and checks what the install and uninstall tasks make of
 * a lock that stays held.
 */
#include "tasks/lock_wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_runner.h"
#include "support/log_capture.h"
#include "tasks/actions.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Neither holder sets stale; the stale-lock test marks a copy. Both name the same file, so what
// tells them apart in a log line is the process.
const LockHolder kPython{.pid = 4242, .command = "python3", .file = "/var/lib/dnf/rpmdb_lock.pid"};
const LockHolder kPackageKit{
    .pid = 777, .command = "packagekitd", .file = "/var/lib/dnf/rpmdb_lock.pid"};

// A lock that `holders` hold in turn, one look each; free once they are used up. The sleeps are
// recorded, and the clock is the sum of them.
class LockWaitTest : public ::testing::Test {
 protected:
  PackageLockWait::Look look() {
    return [this]() -> Result<std::optional<LockHolder>> {
      // Counted before the end of the queue is tested, so the look that finds the lock free counts
      // too: 150 queued holders give 151 looks.
      ++looks_;
      // Free is a success that holds an empty optional. A look that could not be made is an Error
      // instead, and the wait treats the two differently in its log.
      if (next_ >= holders_.size()) return std::optional<LockHolder>();
      return std::optional<LockHolder>(holders_[next_++]);
    };
  }
  Sleeper sleep() {
    return [this](seconds duration) {
      sleeps_.push_back(duration);
      return 0;
    };
  }
  // The last argument is the verbose switch; with false, a look that fails leaves no line.
  PackageLockWait wait(seconds budget) {
    return PackageLockWait(budget, look(), sleep(), logLine, false);
  }
  // Appends, so calls line up one holder after another, also between two waits of a test. The wait
  // looks once a second, so looks is also the number of seconds the holder keeps the lock. It must
  // not be negative, as the cast would turn it into a huge count.
  void holdFor(const LockHolder& holder, int looks) {
    holders_.insert(holders_.end(), static_cast<std::size_t>(looks), holder);
  }

  std::vector<LockHolder> holders_;
  // Moves along holders_ without removing entries, so holders appended later are reached after
  // those already used.
  std::size_t next_ = 0;
  // Counts looks made through look() alone; a test that supplies its own look needs its own
  // counter.
  int looks_ = 0;
  std::vector<seconds> sleeps_;
  // Here testing means hostprep::testing, which is why the gmock names above are taken from
  // ::testing with leading colons.
  testing::LogCapture log_;
};

TEST_F(LockWaitTest, AFreeLockIsLookedAtOnceAndNotWaitedFor) {
  PackageLockWait waiter = wait(seconds(600));
  EXPECT_TRUE(waiter.untilFree().ok());
  EXPECT_EQ(looks_, 1);
  EXPECT_THAT(sleeps_, IsEmpty());
  EXPECT_THAT(log_.messages(), IsEmpty());
}

// Logged at once and then each minute of the wait, looked at every second, and done as soon as
// the holder lets go.
TEST_F(LockWaitTest, WaitsLoggingAtOnceAndThenEveryMinute) {
  holdFor(kPython, 150);  // free at the 151st look, after 150 s
  PackageLockWait waiter = wait(seconds(600));

  EXPECT_TRUE(waiter.untilFree().ok());

  EXPECT_EQ(looks_, 151);
  // The sleeps stay at one second even when the next log line is far off, so a release is noticed
  // within a second.
  EXPECT_EQ(sleeps_, std::vector<seconds>(150, seconds(1)));
  EXPECT_EQ(waiter.waited(), seconds(150));
  // Lines fall at 0, 60 and 120 s; the next would be due at 180 s, after the release at 150 s.
  EXPECT_THAT(log_.messages(),
              ElementsAre("Waiting for the package manager: process 4242 (python3) holds it; "
                          "0 s of 600.",
                          "Waiting for the package manager: process 4242 (python3) holds it; "
                          "60 s of 600.",
                          "Waiting for the package manager: process 4242 (python3) holds it; "
                          "120 s of 600."));
}

// A new holder does not wait for the next minute's line: three looks at python3 use up 3 s, so the
// fourth look sees packagekitd and logs it at 3 s.
TEST_F(LockWaitTest, AnotherHolderIsLoggedAtOnce) {
  holdFor(kPython, 3);
  holdFor(kPackageKit, 2);
  PackageLockWait waiter = wait(seconds(600));

  EXPECT_TRUE(waiter.untilFree().ok());

  EXPECT_THAT(log_.messages(),
              ElementsAre("Waiting for the package manager: process 4242 (python3) holds it; "
                          "0 s of 600.",
                          "Waiting for the package manager: process 777 (packagekitd) holds it; "
                          "3 s of 600."));
}

// The budget is the most the run waits in all: a second transaction gets what the first left,
// and once it is spent a holder fails the transaction without a further wait.
TEST_F(LockWaitTest, OneBudgetForTheWholeRunAndAnErrorThatNamesTheHolderAtTheDeadline) {
  PackageLockWait waiter = wait(seconds(5));
  holdFor(kPython, 3);
  EXPECT_TRUE(waiter.untilFree().ok());
  EXPECT_EQ(waiter.waited(), seconds(3));

  // The first wait used 3 of the 5 s. These holders outlast the 2 s left, so the second wait
  // sleeps twice and gives up, which makes five sleeps in all.
  holdFor(kPackageKit, 100);
  Status second = waiter.untilFree();
  // ASSERT stops the test here, because error() on the next line needs a failed status.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "package manager busy: process 777 (packagekitd)");
  EXPECT_EQ(waiter.waited(), seconds(5));
  EXPECT_EQ(sleeps_, std::vector<seconds>(5, seconds(1)));

  Status third = waiter.untilFree();
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().text, "package manager busy: process 777 (packagekitd)");
  EXPECT_EQ(sleeps_.size(), 5u) << "nothing left to wait";
  // The second wait announces itself at 3 s and later gives up. The third has no time left to
  // announce, so it adds just a line about giving up.
  EXPECT_THAT(log_.messages(),
              ElementsAre("Waiting for the package manager: process 4242 (python3) holds it; "
                          "0 s of 5.",
                          "Waiting for the package manager: process 777 (packagekitd) holds it; "
                          "3 s of 5.",
                          "Gave up waiting for the package manager after 5 s: process 777 "
                          "(packagekitd) holds it.",
                          "Gave up waiting for the package manager after 5 s: process 777 "
                          "(packagekitd) holds it."));
}

// A budget of zero means fail at once, not wait without limit. One queued holder is enough: a wait
// that looked again would find the lock free and succeed, and the test would fail.
TEST_F(LockWaitTest, NoBudgetNeverWaits) {
  holdFor(kPython, 1);
  PackageLockWait waiter = wait(seconds(0));
  Status free = waiter.untilFree();
  ASSERT_FALSE(free.ok());
  EXPECT_EQ(free.error().text, "package manager busy: process 4242 (python3)");
  EXPECT_THAT(sleeps_, IsEmpty());
}

// A reused PID is no transaction, but dnf 4 would wait for it as long as it lives: the
// transaction fails at once, saying what to do.
TEST_F(LockWaitTest, AStaleLockFailsAtOnce) {
  // A copy, so the shared constant stays unmarked. Without the flag this lock would come free
  // after 100 s, well within the 600 s budget, so an error with no sleep shows that stale alone
  // ends the wait.
  LockHolder reused = kPackageKit;
  reused.stale = true;
  holdFor(reused, 100);
  PackageLockWait waiter = wait(seconds(600));

  Status free = waiter.untilFree();

  ASSERT_FALSE(free.ok());
  // The error stops short of the advice to remove the file; the log line below carries that.
  EXPECT_EQ(free.error().text,
            "package manager busy: stale lock /var/lib/dnf/rpmdb_lock.pid: it names process 777 "
            "(packagekitd), which started after the file was written; dnf would wait for it");
  EXPECT_THAT(sleeps_, IsEmpty());
  EXPECT_THAT(log_.messages(),
              ElementsAre("The package manager cannot start: stale lock "
                          "/var/lib/dnf/rpmdb_lock.pid: it names process 777 (packagekitd), which "
                          "started after the file was written; dnf would wait for it; remove the "
                          "file."));
}

// An Error from the look is not taken for a held lock: untilFree succeeds and the caller goes on
// to run its command. The cause is logged by the verbose wait and dropped by the quiet one.
TEST_F(LockWaitTest, ALookThatFailsLeavesItToTheTool) {
  // Ends at 2 for two waits, so a failed look is not tried again.
  int looks = 0;
  PackageLockWait::Look failing = [&looks]() -> Result<std::optional<LockHolder>> {
    ++looks;
    return Error{"rpm-ostree status --json: exit status 1"};
  };
  PackageLockWait quiet(seconds(600), failing, sleep(), logLine, false);
  EXPECT_TRUE(quiet.untilFree().ok());
  EXPECT_THAT(log_.messages(), IsEmpty());
  PackageLockWait verbose(seconds(600), failing, sleep(), logLine, true);
  EXPECT_TRUE(verbose.untilFree().ok());
  EXPECT_THAT(log_.messages(), ElementsAre("The package manager's lock could not be looked at: "
                                           "rpm-ostree status --json: exit status 1"));
  EXPECT_EQ(looks, 2);
  EXPECT_THAT(sleeps_, IsEmpty());
}

// A preview never waits: it names each holder it sees once, and lets the planned command stand.
TEST_F(LockWaitTest, APreviewNamesTheHolderOnceAndNeverWaits) {
  holdFor(kPython, 2);
  holdFor(kPackageKit, 1);
  // The preview gets no sleeper, so it has nothing to wait with; the budget serves the wording of
  // its line.
  PackageLockWait preview = PackageLockWait::preview(seconds(600), look(), logLine);
  // The four calls see python3, python3, packagekitd and a free lock. All succeed, and the second
  // sight of python3 adds no line.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(preview.untilFree().ok());
  EXPECT_EQ(looks_, 4);
  EXPECT_EQ(preview.waited(), seconds(0));
  EXPECT_THAT(log_.messages(),
              ElementsAre("The package manager is busy: process 4242 (python3) holds it; a run "
                          "would wait up to 600 s in all.",
                          "The package manager is busy: process 777 (packagekitd) holds it; a run "
                          "would wait up to 600 s in all."));
}

// In a task, a transaction that the wait gives up on is not run: its items fail with the wait's
// error, and the task logs its failure as for any other.
TEST_F(LockWaitTest, ATransactionGivenUpOnIsNotRunAndFailsItsItems) {
  // Both tasks below draw on this queue. A 2 s budget uses few of the 100 entries, so the lock is
  // still held when the uninstall starts.
  holdFor(kPython, 100);
  PackageLockWait waiter = wait(seconds(2));
  const std::vector<std::string> install = {"htop"};
  const std::vector<std::string> uninstall = {"nano"};
  testing::FakeRunner runner;
  // The general rpm answer makes htop missing, and the exact one for nano makes it installed. Each
  // task then has one pending item and reaches the lock; otherwise it would skip the item and the
  // wait would go untested.
  runner.onProgram("rpm", testing::notInstalled());
  runner.onCall("rpm", {"-q", "nano"}, {});
  // Both tasks share the waiter through this pointer, so the seconds the install spends are gone
  // for the uninstall.
  const TaskContext context{.runner = runner, .tools = PackageTools::kDnf, .package_lock = &waiter};

  TaskOutcome installed = installRpmPackages(context, install);
  TaskOutcome removed = uninstallRpmPackages(context, uninstall);

  // The command is recorded with the wait's error although it did not run, so a failed item still
  // has a command to refer to.
  for (const TaskOutcome* task : {&installed, &removed}) {
    ASSERT_EQ(task->commands.size(), 1u);
    EXPECT_EQ(task->commands[0].error, "package manager busy: process 4242 (python3)");
    ASSERT_EQ(task->items.size(), 1u);
    EXPECT_EQ(task->items[0].result, ItemResult::kFailed);
    EXPECT_TRUE(task->failed());
    EXPECT_FALSE(task->progressed());
  }
  EXPECT_EQ(installed.commands[0].command, (Command{"dnf", {"-y", "-v", "install", "htop"}}));
  EXPECT_THAT(runner.calls(), ElementsAre(testing::RunCall{"rpm", {"-q", "htop"}, false, true},
                                          testing::RunCall{"rpm", {"-q", "nano"}, false, true}))
      << "only the look-ups ran";
  // The uninstall has no Waiting line because the budget is already spent. The install's error
  // line lists the packages while the uninstall's gives the cause; that difference comes from the
  // tasks, not from the wait.
  EXPECT_THAT(log_.messages(),
              ElementsAreArray(std::vector<std::string>{
                  "Installing packages: 'htop'.",
                  "Waiting for the package manager: process 4242 (python3) holds it; 0 s of 2.",
                  "Gave up waiting for the package manager after 2 s: process 4242 (python3) "
                  "holds it.",
                  "Error installing packages: htop",
                  "Uninstalling packages: 'nano'.",
                  "Gave up waiting for the package manager after 2 s: process 4242 (python3) "
                  "holds it.",
                  "Error uninstalling packages: package manager busy: process 4242 (python3)",
              }));
}

}  // namespace
}  // namespace hostprep
