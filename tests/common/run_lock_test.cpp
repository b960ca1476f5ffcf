#include "common/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hostprep {
namespace {

using namespace std::chrono_literals;

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/hostprep-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    status_ = dir_ + "/status.yaml";
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }

  static std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::string dir_;
  std::string status_;
};

TEST_F(RunLockTest, ASecondRunWaitsForTheFirstAndIsToldItsProcess) {
  std::optional<RunLock> first;
  {
    Result<RunLock> taken = RunLock::acquire(
        status_, [](std::optional<pid_t>) { ADD_FAILURE() << "nobody held the lock"; });
    ASSERT_TRUE(taken.ok()) << taken.error().text;
    first.emplace(std::move(*taken));
  }
  EXPECT_EQ(first->path(), status_ + ".lock");
  EXPECT_EQ(contentOf(status_ + ".lock"), std::to_string(getpid()) + "\n");

  std::promise<std::optional<pid_t>> told;
  std::atomic<bool> acquired{false};
  std::thread second([&] {
    Result<RunLock> taken =
        RunLock::acquire(status_, [&](std::optional<pid_t> holder) { told.set_value(holder); });
    EXPECT_TRUE(taken.ok());
    acquired = true;
  });
  std::future<std::optional<pid_t>> notice = told.get_future();
  ASSERT_EQ(notice.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(notice.get(), getpid());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(acquired) << "took a lock that was held";

  first.reset();
  second.join();
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(std::filesystem::exists(status_ + ".lock")) << "the lock file is never removed";
}

// Another program holding the lock as a run does: a blocking flock(2) on the lock file, then its
// process id written into it. Tells `ready` once it holds the lock, and gives it up when
// `release` is closed.
pid_t holdInChild(const std::string& lock_path, int ready, int release) {
  const pid_t child = fork();
  if (child != 0) return child;
  // Only its own two pipe ends: one it inherited from an earlier holder would keep that one's
  // release from ever reading the end of its pipe.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != ready && fd != release) close(fd);
  }
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) _exit(2);
  if (write(ready, "x", 1) != 1) _exit(3);
  char byte;
  while (read(release, &byte, 1) > 0) {
  }
  _exit(0);
}

// Whether `pid` waits in flock(2) for a lock that another process holds: the kernel lists such a
// request under the lock it waits for, marked "->".
bool blockedInFlock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string pid_text = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(pid_text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The run waits for one holder, and when a third run takes the lock before it, says so again,
// naming the new holder.
TEST_F(RunLockTest, AWaitingRunIsToldEveryNewHolder) {
  const std::string lock_path = status_ + ".lock";
  int ready[2];
  int release_first[2];
  int release_second[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release_first), 0);
  ASSERT_EQ(pipe(release_second), 0);
  char byte;
  const pid_t first = holdInChild(lock_path, ready[1], release_first[0]);
  ASSERT_GT(first, 0);
  close(release_first[0]);
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<pid_t>> told;
  std::thread waiter([&] {
    Result<RunLock> taken = RunLock::acquire(status_, [&](std::optional<pid_t> holder) {
      std::lock_guard lock(mutex);
      told.push_back(holder);
      changed.notify_all();
    });
    EXPECT_TRUE(taken.ok());
  });
  auto toldTimes = [&](size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return told.size() >= count; });
  };
  EXPECT_TRUE(toldTimes(1));

  // The second holder is blocked in flock(2) when the first lets go, so it is woken at once and
  // takes the lock before the waiting run tries again. A loaded machine may take long to get it
  // there, so the test waits until the kernel shows it waiting.
  const pid_t second = holdInChild(lock_path, ready[1], release_second[0]);
  ASSERT_GT(second, 0);
  close(release_second[0]);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!blockedInFlock(second) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(blockedInFlock(second)) << "the second holder never waited for the lock";
  close(release_first[1]);
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(toldTimes(2)) << "the new holder was not told";
  close(release_second[1]);
  waiter.join();
  for (pid_t child : {first, second}) waitpid(child, nullptr, 0);

  std::lock_guard lock(mutex);
  EXPECT_EQ(told, (std::vector<std::optional<pid_t>>{first, second}));
}

TEST_F(RunLockTest, RefusesWhatWasPlantedAtTheLockPath) {
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep me\n";
  const struct {
    const char* label;
    std::function<void(const std::string&)> plant;
    std::string error;
  } cases[] = {
      {"symbolic link", [&](const std::string& at) { std::filesystem::create_symlink(victim, at); },
       "open " + status_ + ".lock: too many levels of symbolic links"},
      {"directory", [](const std::string& at) { std::filesystem::create_directory(at); },
       "open " + status_ + ".lock: is a directory"},
      {"named pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       "lock " + status_ + ".lock: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(status_ + ".lock");
    c.plant(status_ + ".lock");
    Result<RunLock> taken = RunLock::acquire(status_, nullptr);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().text, c.error);
  }
  EXPECT_EQ(contentOf(victim), "keep me\n");
}

// A status path that is a symbolic link names the file it leads to, and so does its lock: two
// runs given the link and the file, or two links, take the one lock beside the file itself.
TEST_F(RunLockTest, LinkedStatusPathsShareTheLockBesideTheFile) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/real"));
  const std::string file = dir_ + "/real/status.yaml";
  std::ofstream(file) << "system:\n";
  const struct {
    const char* label;
    std::string link;
    std::string target;  // what the link holds
    std::string file;    // the file it leads to
  } cases[] = {
      {"absolute link", dir_ + "/absolute.yaml", file, file},
      {"relative link", dir_ + "/relative.yaml", "real/status.yaml", file},
      {"link to a link", dir_ + "/outer.yaml", "relative.yaml", file},
      {"link to a file not made yet", dir_ + "/later.yaml", "real/later.yaml",
       dir_ + "/real/later.yaml"},
  };
  for (const auto& c : cases) std::filesystem::create_symlink(c.target, c.link);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result<RunLock> taken = RunLock::acquire(c.link, nullptr);
    ASSERT_TRUE(taken.ok()) << taken.error().text;
    EXPECT_EQ(std::filesystem::path(taken->path()).lexically_normal(), c.file + ".lock");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.link + ".lock")));

    // Held through the link, the lock is held for the file's own path.
    Result<LockProbe> probe = probeRunLock(c.file);
    ASSERT_TRUE(probe.ok()) << probe.error().text;
    EXPECT_TRUE(probe->held);
    EXPECT_EQ(probe->holder, getpid());
  }
}

TEST_F(RunLockTest, IsNotInheritedByProgramsTheRunStarts) {
  Result<RunLock> taken = RunLock::acquire(status_, nullptr);
  ASSERT_TRUE(taken.ok());
  // Every descriptor open on the lock file is close-on-exec.
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != status_ + ".lock") continue;
    ++found;
    const int fd = std::stoi(entry.path().filename());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(found, 1);
}

// Where the directory may not be written, the lock file cannot be made; the status file itself
// is locked, as it is then written in place. Checked as an unprivileged user in a child process,
// since root may write anywhere.
TEST_F(RunLockTest, LocksTheStatusFileWhereNoLockFileCanBeMade) {
  std::ofstream(status_) << "system:\n";
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  ASSERT_EQ(chmod(status_.c_str(), 0666), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    Result<RunLock> taken = RunLock::acquire(status_, nullptr);
    if (!taken.ok()) _exit(11);
    _exit(taken->path() == status_ ? 0 : 12);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "10: could not drop privileges, 11: no lock, "
                                            "12: another file locked";
  EXPECT_FALSE(std::filesystem::exists(status_ + ".lock"));

  // Nor does the status file itself exist: there is nothing to lock, and the lock file's error
  // is the one reported.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  std::filesystem::remove(status_);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const pid_t again = fork();
  ASSERT_GE(again, 0);
  if (again == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    Result<RunLock> taken = RunLock::acquire(status_, nullptr);
    _exit(!taken.ok() && taken.error().text == "open " + status_ + ".lock: permission denied" ? 0
                                                                                              : 13);
  }
  ASSERT_EQ(waitpid(again, &wait_status, 0), again);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

}  // namespace
}  // namespace hostprep
