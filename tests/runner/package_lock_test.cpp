/*
 * Checks how the current holder of the host's package lock is found for dnf 4, dnf 5 and
 * rpm-ostree, and how it is put into words. The dnf cases fill a FakeFiles host with contents,
 * times and locks, pass its reads() to lookForLockHolder beside a FakeRunner, and compare the
 * result with an expected LockHolder. The rpm-ostree cases script the runner's query instead and
 * leave the files alone. The HostLockReadsTest cases turn to the real system: they lock files in a
 * scratch directory, partly from a forked child, and read this process's own /proc entries.
 */
#include "runner/package_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "support/fake_runner.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace hostprep {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using testing::FakeRunner;

constexpr long kBoot = 1'700'000'000;  // /proc/stat's btime in the fakes
constexpr const char* kPidFile = "/var/lib/dnf/rpmdb_lock.pid";
constexpr const char* kDnf5Lock = "/run/dnf/rpmtransaction.lock";
constexpr const char* kDnf5SystemLock = "/var/lib/dnf/system-repo.lock";

// File times and process starts both go through this, so they share one scale: at(30) is
// 1'700'000'030 in Unix time.
system_clock::time_point at(long since_boot) {
  return system_clock::time_point(seconds(kBoot + since_boot));
}

// /proc/PID/stat of a process named `command` that started `since_boot` seconds after boot (at
// 100 ticks a second).
std::string procStat(int pid, const std::string& command, long since_boot) {
  // The state letter after the parenthesis is field 3 of the line; this stretch runs up to field
  // 13.
  std::string text = std::to_string(pid) + " (" + command + ") S 1 1 1 0 -1 4194560 100 0 0 0 ";
  // The start time must stay field 22, counted in clock ticks: a start 30 seconds after boot is
  // written as 3000.
  text += "1 2 0 0 20 0 1 0 " + std::to_string(since_boot * 100) + " 1000 10 ";
  return text + "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// A host of files, with times and locks, as the look reads it.
struct FakeFiles {
  // Only the boot time is there at first. A process exists for the look once a test adds its
  // /proc/PID/stat.
  std::map<std::string, std::string> files = {
      {"/proc/stat", "cpu 1 2 3\nbtime " + std::to_string(kBoot) + "\n"}};
  // Kept apart from the contents, so a path can have a time and yet fail to read.
  std::map<std::string, system_clock::time_point> times;
  std::map<std::string, pid_t> locks;  // 0: held by a process the system does not name

  // The functions capture this object by pointer, so it must outlive the LockReads it returns.
  // Later changes to the maps show through them.
  LockReads reads() const {
    return {
        .read = [this](const std::string& path) -> Result<std::string> {
          auto found = files.find(path);
          if (found == files.end()) return Error{"open " + path + ": no such file", ENOENT};
          return found->second;
        },
        .modified = [this](const std::string& path) -> Result<system_clock::time_point> {
          auto found = times.find(path);
          if (found == times.end()) return Error{"stat " + path + ": no such file", ENOENT};
          return found->second;
        },
        .lockedBy = [this](const std::string& path) -> Result<std::optional<pid_t>> {
          auto found = locks.find(path);
          // An unlocked path is a successful answer without a value, unlike a missing file above,
          // which is an ENOENT error. A stored 0 still means locked.
          if (found == locks.end()) return std::optional<pid_t>();
          return std::optional<pid_t>(found->second);
        },
        .clock_ticks_per_second = 100,
    };
  }
};

TEST(PackageLockTest, ReadsAProcessNameAndStartFromProcFiles) {
  // The name holds a space and a pair of parentheses of its own, so splitting the line at blanks
  // or at the first ")" would shift the fields after it.
  Result<ProcessStart> start =
      parseProcessStart(procStat(42, "dnf (auto) x", 30), "btime " + std::to_string(kBoot), 100);
  ASSERT_TRUE(start.ok()) << start.error().text;
  // The name ends at the last parenthesis, whatever it holds.
  EXPECT_EQ(start->command, "dnf (auto) x");
  EXPECT_EQ(start->started, at(30));
  // The same 3000 ticks at 250 a second make 12 seconds, which shows that the tick rate passed in
  // is used.
  EXPECT_EQ(parseProcessStart(procStat(42, "x", 30), "btime 1700000000\n", 250)->started, at(12));

  // In turn: a line without a parenthesised name, one that stops before the start time, and system
  // text without a btime line. Each has to be an error and not a made-up start.
  for (const auto& [stat, system] : std::initializer_list<std::pair<std::string, std::string>>{
           {"42 no-name S 1", "btime 1"},
           {"42 (short) S 1 2 3", "btime 1"},
           {procStat(42, "x", 1), "cpu 1 2\n"}}) {
    EXPECT_FALSE(parseProcessStart(stat, system, 100).ok()) << stat << " / " << system;
  }
}

// dnf 4 takes any live process its file names as the holder, and a file naming a dead one, or
// none, as free. A PID whose process started after the file was written was given again after
// the transaction that wrote it died.
TEST(PackageLockTest, Dnf4HolderIsTheLiveProcessThatItsFileNames) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<long> holder_started;  // nullopt: no process 4242
    std::optional<LockHolder> holder;
  };
  // Seconds after boot at which the lock file was last modified; the starts in the cases below are
  // measured against it.
  const long written = 100;
  // One second of slack is allowed because the file's time is in whole seconds: a start at 101
  // against a file of 100 still counts as the holder, while 102 is marked stale. A stale holder is
  // still returned, with its PID and name, and not reported as a free lock.
  const Case cases[] = {
      {"no file", std::nullopt, 50, std::nullopt},
      {"empty file", "", 50, std::nullopt},
      {"not a number", "dnf\n", 50, std::nullopt},
      {"dnf5's form, which dnf 4 refuses", "pid = 4242\n", 50, std::nullopt},
      {"dead process", "4242", std::nullopt, std::nullopt},
      {"live process, any name", "4242", 50,
       LockHolder{.pid = 4242, .command = "packagekitd", .file = kPidFile}},
      {"with a line end", "4242\n", 50,
       LockHolder{.pid = 4242, .command = "packagekitd", .file = kPidFile}},
      {"started a moment after the file's whole-second time", "4242", written + 1,
       LockHolder{.pid = 4242, .command = "packagekitd", .file = kPidFile}},
      {"started well after the file was written: a reused PID", "4242", written + 2,
       LockHolder{.pid = 4242, .command = "packagekitd", .stale = true, .file = kPidFile}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles host;
    if (c.content) host.files[kPidFile] = *c.content;
    // Set in every case, so "no file" differs from the others only by the content that cannot be
    // read.
    host.times[kPidFile] = at(written);
    // Without this entry PID 4242 counts as dead, which is what the "dead process" case rests on.
    if (c.holder_started)
      host.files["/proc/4242/stat"] = procStat(4242, "packagekitd", *c.holder_started);
    FakeRunner runner;
    Result<std::optional<LockHolder>> holder =
        lookForLockHolder(PackageTools::kDnf, runner, host.reads());
    // The value may be read only after this check. A failure here leaves the whole test, so later
    // cases do not run.
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    EXPECT_EQ(*holder, c.holder);
    // The dnf 4 look has to manage with files alone: no command is run and none is queried.
    EXPECT_TRUE(runner.calls().empty() && runner.queries().empty());
  }
}

// The transaction's lock first, which names its holder, then the system repository's.
TEST(PackageLockTest, Dnf5HolderIsTheProcessThatLocksItsFiles) {
  struct Case {
    const char* name;
    // Three states matter: no value is a free file, 0 is a lock whose owner is unknown, and any
    // other number is the owner's PID.
    std::optional<pid_t> locked_by;      // nullopt: free
    std::optional<std::string> content;  // what the file says
    std::optional<LockHolder> holder;
    // Last and with a default, so that only the case about the second file has to give it.
    std::optional<pid_t> system_locked_by = std::nullopt;
  };
  // The lock decides whether there is a holder, and the file's text only helps to name one. With a
  // lock owner of 0 the PID comes from the text, either as a "pid = 4242" line or as a bare
  // number. If neither names it, the PID stays 0 and the file is still reported. PID 4343 has no
  // /proc entry here, so it is returned without a command.
  const Case cases[] = {
      {"free, whatever the file says", std::nullopt, "4242", std::nullopt},
      {"5.4's file", 0,
       "start_time = 1799018156\npid = 4242\ncomment = \"\"\ndescription = \"dnf5 -y install x\"\n",
       LockHolder{.pid = 4242, .command = "dnf5", .file = kDnf5Lock}},
      {"only the system repository's", std::nullopt, std::nullopt,
       LockHolder{.pid = 4242, .command = "dnf5", .file = kDnf5SystemLock}, 4242},
      {"named by the lock", 4242, "",
       LockHolder{.pid = 4242, .command = "dnf5", .file = kDnf5Lock}},
      {"named by the file", 0, "4242\n",
       LockHolder{.pid = 4242, .command = "dnf5", .file = kDnf5Lock}},
      {"named by neither", 0, "", LockHolder{.pid = 0, .file = kDnf5Lock}},
      {"holder gone since", 4343, "", LockHolder{.pid = 4343, .file = kDnf5Lock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles host;
    if (c.locked_by) host.locks[kDnf5Lock] = *c.locked_by;
    if (c.content) host.files[kDnf5Lock] = *c.content;
    if (c.system_locked_by) host.locks[kDnf5SystemLock] = *c.system_locked_by;
    // Process 4242 is alive in every case, so the "free" case shows that a live PID in the file is
    // not enough without a lock.
    host.files["/proc/4242/stat"] = procStat(4242, "dnf5", 10);
    FakeRunner runner;
    Result<std::optional<LockHolder>> holder =
        lookForLockHolder(PackageTools::kDnf5, runner, host.reads());
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    EXPECT_EQ(*holder, c.holder);
  }
}

TEST(PackageLockTest, RpmOstreeHolderIsTheTransactionInItsStatus) {
  struct Case {
    const char* name;
    // A non-zero exit is still a CommandOutput here, not a runner error, so the look itself must
    // turn exit status 1 into a failure.
    Result<CommandOutput> answer;
    std::optional<LockHolder> holder;  // when the look works
    // An empty text means that the look is expected to succeed.
    const char* error = "";
  };
  // The holder's command is the first element of the transaction array, "install" in the busy
  // case. A transaction of another shape still counts as busy and gives an empty LockHolder, which
  // is not the same as no holder: null or a missing field gives the latter.
  const Case cases[] = {
      {"idle", CommandOutput{0, R"({"deployments": [], "transaction": null})"}, std::nullopt},
      {"busy",
       CommandOutput{0, R"({"deployments": [], "transaction": ["install", ":1.42", "/org/x"]})"},
       LockHolder{.command = "install"}},
      {"busy, unnamed", CommandOutput{0, R"({"transaction": true})"}, LockHolder{}},
      {"no such field", CommandOutput{0, R"({"deployments": []})"}, std::nullopt},
      {"refused", CommandOutput{1, "", "error: no daemon"}, std::nullopt,
       "rpm-ostree status --json: exit status 1"},
      {"not JSON", CommandOutput{0, "rpm-ostree: stdout\n"}, std::nullopt,
       "rpm-ostree status --json: not a status document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    // The fake answers a query only when program and arguments match exactly, so this also pins
    // the command line.
    runner.onQuery("rpm-ostree", {"status", "--json"}, c.answer);
    Result<std::optional<LockHolder>> holder =
        lookForLockHolder(PackageTools::kOstree, runner, FakeFiles{}.reads());
    // Failures are compared by their full text, and the loop moves on before the missing value
    // could be read.
    if (*c.error != '\0') {
      ASSERT_FALSE(holder.ok());
      EXPECT_EQ(holder.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    EXPECT_EQ(*holder, c.holder);
    EXPECT_TRUE(runner.calls().empty()) << "a query only";
  }
}

// The wording follows what is known: a PID comes first, with the command in parentheses if there
// is one; without a PID the lock file is named; with neither, the holder is taken to be an
// rpm-ostree transaction.
TEST(PackageLockTest, NamesTheHolder) {
  EXPECT_EQ(holderText({.pid = 4242, .command = "python3"}), "process 4242 (python3)");
  EXPECT_EQ(holderText({.pid = 4242}), "process 4242");
  EXPECT_EQ(holderText({.file = kDnf5SystemLock}),
            "an unnamed process (lock /var/lib/dnf/system-repo.lock)");
  EXPECT_EQ(holderText({.command = "install"}), "rpm-ostree transaction install");
  EXPECT_EQ(holderText({}), "rpm-ostree transaction");
}

// Supplies path() for real files, since locks and modification times cannot be tried on the
// in-memory host.
class HostLockReadsTest : public testing::ScratchDirTest {};

// The host's look sees an flock and a record lock held by another process, names the latter's
// holder, and takes nothing: the file can be locked at once after the look.
TEST_F(HostLockReadsTest, SeesLocksOfOthersWithoutTakingThem) {
  const std::string file = path("rpmtransaction.lock");
  testing::writeFile(file, "");
  const LockReads reads = hostLockReads();

  Result<std::optional<pid_t>> free = reads.lockedBy(file);
  ASSERT_TRUE(free.ok()) << free.error().text;
  EXPECT_EQ(*free, std::nullopt);
  // A lock file that does not exist means a free lock, not an error.
  EXPECT_EQ(*reads.lockedBy(path("missing")), std::nullopt);

  // An flock belongs to the open file description, so one taken here conflicts with a look that
  // opens the file anew, even within the same process.
  int held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The owner of an flock is not named, hence 0 and not this process's PID.
  EXPECT_EQ(*reads.lockedBy(file), std::optional<pid_t>(0));
  ::close(held);

  // A record lock of this process would not conflict with its own question: a child holds it.
  int ready[2];
  // Two pipes keep the steps in order: the child reports on `ready` once it has tried the lock,
  // then waits on `release` until the parent has looked.
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(file.c_str(), O_RDWR);
    // Zeroed, so start and length are 0. A length of 0 reaches to the end of the file however far
    // it grows, which covers this empty file too.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The child only reports the outcome as a byte and leaves the judging to the parent; it ends
    // with _exit so that it does not run the test program's exit handlers.
    char byte = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried its lock; looking earlier could find the file still free.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(*reads.lockedBy(file), std::optional<pid_t>(child));
  (void)!::write(release[1], "x", 1);
  // Waiting for the child's end matters for the next look, as its record lock is gone for certain
  // only once it has exited.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  EXPECT_EQ(*reads.lockedBy(file), std::nullopt);
  // A new description asks for an exclusive lock without waiting, so a shared or exclusive flock
  // left behind by the look would make this fail.
  int after = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(after, 0);
  EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0) << "the look kept no lock";
  ::close(after);
}

// What the host's reads give for this very process: its name, a start after boot and before now.
TEST_F(HostLockReadsTest, ReadsThisProcessStart) {
  const LockReads reads = hostLockReads();
  Result<std::string> stat = reads.read("/proc/self/stat");
  Result<std::string> system_stat = reads.read("/proc/stat");
  ASSERT_TRUE(stat.ok() && system_stat.ok());
  Result<ProcessStart> start = parseProcessStart(*stat, *system_stat, reads.clock_ticks_per_second);
  ASSERT_TRUE(start.ok()) << start.error().text;
  // The comm file ends in a newline, which cutting to the command's length removes.
  EXPECT_EQ(start->command, testing::readFile("/proc/self/comm").substr(0, start->command.size()));
  // The boot time is given in whole seconds, so the computed start can be slightly off; a second
  // of slack absorbs that.
  EXPECT_LE(start->started, system_clock::now() + seconds(1));
  EXPECT_GT(start->started, system_clock::now() - std::chrono::hours(24 * 365));

  const std::string file = path("rpmdb_lock.pid");
  testing::writeFile(file, "1");
  Result<system_clock::time_point> written = reads.modified(file);
  ASSERT_TRUE(written.ok()) << written.error().text;
  // The same one-second allowance as in the dnf 4 cases: a live process that has just written its
  // lock file must not look like a reused PID.
  EXPECT_LE(start->started, *written + seconds(1)) << "this process started before it wrote";
}

}  // namespace
}  // namespace hostprep
