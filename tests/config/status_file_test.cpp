#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "config/status.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

namespace fs = std::filesystem;

// Serves as both user and group id when a child drops root and when a file is given away.
constexpr uid_t kNobody = 65534;
constexpr std::time_t k0800Utc = 1714550400;  // 2024-05-01 08:00:00 UTC

// What a run on 2024-05-01 08:00 UTC writes where it finds no status file.
const std::string kNewFile = testing::statusFileText("2024-05-01T08:00:00Z", {});

// A file of another layout than the written form: flow style, comments, unknown keys.
const char kHandWritten[] =
    "# kept by hand\n"
    "system: {deployed_at: 2024-05-01T10:00:00+02:00}\n"
    "rpm_packages:\n"
    "  install: yes\n"
    "extra: [1, 2]\n";

// A scratch directory that an unprivileged child may enter, with UTC as the local time zone.
class StatusFileTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function, so the macro is
    // needed to stop here before dir_ is used.
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    // Without search permission for others, a child running as nobody would fail on the directory
    // and never reach the permissions of the file under test.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // Creation writes local time, so the zone must be fixed for k0800Utc to come out as 08:00:00Z
    // on every machine.
    testing::setTimeZone("UTC0");
  }

  static std::string contentOf(const std::string& path) {
    // A read error becomes "<error text>" instead of stopping the test, so a failed comparison
    // shows why the file could not be read.
    Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
    return bytes ? *bytes : "<" + bytes.error().text + ">";
  }

  // Names in `relative` (the scratch directory by default), to catch temporary files left over.
  std::vector<std::string> entries(const std::string& relative = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ + "/" + relative)) {
      names.push_back(entry.path().filename());
    }
    // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  static struct stat statOf(const std::string& path) {
    // Zeroed first, so a failed lstat returns zeros and not stack garbage. Because lstat does not
    // follow links, a symbolic link would be described itself, not its target.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  // Runs `body` in a forked child (as nobody when `unprivileged`, after `prepare`) and returns
  // the text it produced.
  static std::string inChild(
      bool unprivileged, const std::function<std::string()>& body,
      const std::function<void()>& prepare = [] {}) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // The child works on a copy of the parent's memory. Changes that `body` makes to a captured
    // record are lost when it exits, and so are test failures recorded there; only the returned
    // text and the exit status come back.
    pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fds[0]);
      // Runs before the privileges are dropped and only in the child, so limits set here never
      // touch the test process.
      prepare();
      // The order matters: groups and group ids go first, since after setresuid the process may no
      // longer change them. Setting real, effective and saved ids together leaves no way back to
      // root.
      if (unprivileged &&
          (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
           setresuid(kNobody, kNobody, kNobody) != 0)) {
        // Status 3 means the privileges could not be dropped, and 4 below means the text was not
        // written in full. Both fail the exit status check in the parent.
        _exit(3);
      }
      std::string text = body();
      bool written =
          ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      // _exit skips exit handlers and does not flush stdio buffers inherited from the parent, so
      // the test program's pending output is not printed twice.
      _exit(written ? 0 : 4);
    }
    // The parent must close its own copy of the write end, or the read loop below would never see
    // end of file and would hang.
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after draining the pipe. The other way round, a child with more text than the
    // pipe holds would block in write while the parent waits for it.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
  }

  // Both overloads turn success into "ok", so one comparison covers the outcome and the exact
  // message.
  static std::string errorText(const Status& status) { return status ? "ok" : status.error().text; }
  static std::string errorText(const Result<ConfigInit>& result) {
    return result ? "ok" : result.error().text;
  }

 private:
  // Initialized when the fixture is constructed, before SetUp changes TZ, so it captures the value
  // from outside the test.
  testing::SavedEnvironment saved_tz_{{"TZ"}};
};

TEST_F(StatusFileTest, CreatesTheWrittenFormWhenMissing) {
  // With umask 027, a file created as 0666 ends up as 0640, the mode checked below. The umask
  // belongs to the whole process, so it is put back before any assertion can leave the test early.
  mode_t old_mask = umask(027);
  Result<ConfigInit> created = readConfigInit(path("status.yaml"), k0800Utc);
  umask(old_mask);

  ASSERT_TRUE(created.ok()) << created.error().text;
  EXPECT_EQ(created->System.DeployedAt, "2024-05-01T08:00:00Z");
  EXPECT_EQ(encodeConfigInit(*created), kNewFile);
  EXPECT_EQ(contentOf(path("status.yaml")), kNewFile);
  EXPECT_EQ(statOf(path("status.yaml")).st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});

  // A second read finds the file and keeps its deployment time.
  Result<ConfigInit> again = readConfigInit(path("status.yaml"), k0800Utc + 3600);
  ASSERT_TRUE(again.ok()) << again.error().text;
  // A file created anew by the second call would say 09:00:00Z, as its time argument is 3600
  // seconds later.
  EXPECT_EQ(again->System.DeployedAt, "2024-05-01T08:00:00Z");
}

TEST_F(StatusFileTest, ReadsAnExistingFileWithoutRewritingIt) {
  testing::writeFile(path("status.yaml"), kHandWritten);
  Result<ConfigInit> read = readConfigInit(path("status.yaml"), k0800Utc);
  ASSERT_TRUE(read.ok()) << read.error().text;
  // The text comes back with its own offset and is not converted to the local zone, which is UTC
  // here.
  EXPECT_EQ(read->System.DeployedAt, "2024-05-01T10:00:00+02:00");
  // "yes" counts as true, the absent `update` stays false, and the unknown key `extra` causes no
  // error.
  EXPECT_TRUE(read->RpmPackages.Install);
  EXPECT_FALSE(read->RpmPackages.Update);
  EXPECT_EQ(contentOf(path("status.yaml")), kHandWritten);

  testing::writeFile(path("empty.yaml"), "");
  // An existing empty file is not treated as a missing one: it reads as a default record with no
  // deployment time and stays empty on disk.
  Result<ConfigInit> empty = readConfigInit(path("empty.yaml"), k0800Utc);
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_EQ(empty->System.DeployedAt, "");
  EXPECT_EQ(contentOf(path("empty.yaml")), "");
}

TEST_F(StatusFileTest, UpdateRewritesTheWholeFileFromTheRecord) {
  testing::writeFile(path("status.yaml"), kHandWritten);
  Result<ConfigInit> record = readConfigInit(path("status.yaml"), k0800Utc);
  ASSERT_TRUE(record.ok()) << record.error().text;

  ASSERT_EQ(errorText(updateYAMLValue(path("status.yaml"), "SystemdUnitsMask", true, *record)),
            "ok");
  EXPECT_TRUE(record->SystemdUnits.Mask);
  const std::string expected =
      testing::statusFileText("2024-05-01T10:00:00+02:00", {.Install = true, .Mask = true});
  EXPECT_EQ(contentOf(path("status.yaml")), expected);

  // Setting a flag that is already true writes the same content again.
  ASSERT_EQ(errorText(updateYAMLValue(path("status.yaml"), "SystemdUnitsMask", true, *record)),
            "ok");
  EXPECT_EQ(contentOf(path("status.yaml")), expected);
  EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});
}

TEST_F(StatusFileTest, UpdateRefusesKeysThatNameNoFlag) {
  testing::writeFile(path("status.yaml"), kHandWritten);
  Result<ConfigInit> record = readConfigInit(path("status.yaml"), k0800Utc);
  ASSERT_TRUE(record.ok()) << record.error().text;
  // Comparing encodings covers the deployment time and every flag at once.
  const std::string before = encodeConfigInit(*record);

  // A key in the wrong case, a field that is not a flag, and an empty key. The lookup fails before
  // either the record or the file is changed.
  for (std::string key : {"rpmRepositoriesAdd", "DeployedAt", ""}) {
    EXPECT_EQ(errorText(updateYAMLValue(path("status.yaml"), key, true, *record)),
              "key not found in YAML file: " + key);
  }
  EXPECT_EQ(encodeConfigInit(*record), before);
  EXPECT_EQ(contentOf(path("status.yaml")), kHandWritten);
}

TEST_F(StatusFileTest, UpdateRefusesARecordItCannotWriteFaithfully) {
  testing::writeFile(path("status.yaml"), kNewFile);
  ConfigInit record;
  // The byte 0xff cannot occur in UTF-8. The update reports an error instead of storing an altered
  // deployment time, and the old file stays whole.
  record.System.DeployedAt = "not utf-8 \xff";
  EXPECT_EQ(errorText(updateYAMLValue(path("status.yaml"), "DockerImagesPull", true, record)),
            "error marshalling YAML: deployed_at is not valid UTF-8");
  EXPECT_TRUE(record.DockerImages.Pull);  // set before writing, and kept
  EXPECT_EQ(contentOf(path("status.yaml")), kNewFile);
}

// Wherever the faulty text stands, the rewrite and the probe before it refuse the record in the
// same words, naming its part, and the file stays as it was; the first fault is the one named.
TEST_F(StatusFileTest, RewriteAndProbeNameThePartThatIsNotUtf8) {
  const std::string bad = "x\xc0\xaf";
  struct Case {
    const char* name;
    std::function<void(ConfigInit&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"deployed_at", [&](ConfigInit& r) { r.System.DeployedAt = bad; },
       "deployed_at is not valid UTF-8"},
      {"a name", [&](ConfigInit& r) { r.Ledger.Covered["SystemdUnitsEnable"].Names.back() = bad; },
       "the ledger of SystemdUnitsEnable is not valid UTF-8"},
      {"an override's replacement",
       [&](ConfigInit& r) { r.Ledger.Covered["RpmPackagesOverride"].Pairs.back().To = bad; },
       "the ledger of RpmPackagesOverride is not valid UTF-8"},
      {"two slots: the first in the ledger's order",
       [&](ConfigInit& r) {
         r.Ledger.Covered["SystemdUnitsEnable"].Names.front() = bad;
         r.Ledger.Covered["RpmPackagesOverride"].Pairs.front().From = bad;
       },
       "the ledger of RpmPackagesOverride is not valid UTF-8"},
      {"the reboot's need", [&](ConfigInit& r) { r.Ledger.RebootNeed->Reason = bad; },
       "the ledger's reboot need is not valid UTF-8"},
      {"the reboot's record", [&](ConfigInit& r) { r.Ledger.RebootAsked->Deployment = bad; },
       "the ledger's reboot record is not valid UTF-8"},
  };
  const std::string file = path("status.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigInit record;
    record.System.DeployedAt = "2024-05-01T08:00:00Z";
    record.Ledger.Covered["SystemdUnitsEnable"].Names = {"sshd.service", "chronyd.service"};
    record.Ledger.Covered["RpmPackagesOverride"].Pairs = {{"a", "b"}, {"c", "d"}};
    record.Ledger.RebootNeed = RebootNeedRecord{.Needed = true, .Slot = "s", .Reason = "r"};
    record.Ledger.RebootAsked = RebootAskedRecord{.BootId = "b", .Deployment = "d"};
    ASSERT_EQ(errorText(updateYAMLValue(file, "RpmPackagesInstall", true, record)), "ok");
    const std::string before = contentOf(file);
    c.spoil(record);

    EXPECT_EQ(errorText(probeStatusRewrite(file, record)), "error marshalling YAML: " + c.error);
    EXPECT_EQ(errorText(updateYAMLValue(file, "DockerImagesPull", true, record)),
              "error marshalling YAML: " + c.error);
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});
  }
}

TEST_F(StatusFileTest, ReplacingKeepsModeAndOwnerOfTheFile) {
  const std::string file = path("status.yaml");
  testing::writeFile(file, kNewFile);
  ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  // An uncommon mode, so that a replacement given default permissions would be noticed.
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  ino_t old_inode = statOf(file).st_ino;

  // This record is a default one and was not read from the file, so the update also replaces the
  // stored deployment time with an empty one. Callers have to pass a record that holds everything
  // worth keeping.
  ConfigInit record;
  ASSERT_EQ(errorText(updateYAMLValue(file, "RpmPackagesUpdate", true, record)), "ok");
  struct stat st = statOf(file);
  // Writing into the old file would keep its inode number, so a different number shows that the
  // path now names a new file.
  EXPECT_NE(st.st_ino, old_inode) << "expected a replacement, not an in-place write";
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(contentOf(file), encodeConfigInit(record));
}

TEST_F(StatusFileTest, SymbolicLinksStayAndTheirTargetChanges) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  // A chain of two links, relative to where each stands, to a file that does not exist yet.
  ASSERT_EQ(symlink("real/status.yaml", path("link.yaml").c_str()), 0);
  // symlink stores its target as plain text without checking it, which allows a chain to a file
  // that is yet to be created. A relative target is resolved from the directory holding the link.
  ASSERT_EQ(symlink(path("link.yaml").c_str(), path("outer.yaml").c_str()), 0);

  Result<ConfigInit> record = readConfigInit(path("outer.yaml"), k0800Utc);
  ASSERT_TRUE(record.ok()) << record.error().text;
  EXPECT_EQ(contentOf(path("real/status.yaml")), kNewFile);

  ASSERT_EQ(errorText(updateYAMLValue(path("outer.yaml"), "RpmRepositoriesAdd", true, *record)),
            "ok");
  EXPECT_EQ(contentOf(path("real/status.yaml")), encodeConfigInit(*record));
  // Replacing the given path itself would turn outer.yaml into a regular file and leave the real
  // one stale. Both links must still hold their targets.
  EXPECT_EQ(fs::read_symlink(path("outer.yaml")), path("link.yaml"));
  EXPECT_EQ(fs::read_symlink(path("link.yaml")), "real/status.yaml");
  EXPECT_EQ(entries("real"), std::vector<std::string>{"status.yaml"});
}

TEST_F(StatusFileTest, HardLinkedFileIsWrittenInPlaceForAllItsNames) {
  testing::writeFile(path("status.yaml"), kNewFile);
  ASSERT_EQ(link(path("status.yaml").c_str(), path("other.yaml").c_str()), 0);
  ConfigInit record;
  ASSERT_EQ(errorText(updateYAMLValue(path("status.yaml"), kSystemRebooted, true, record)), "ok");
  // Checked through the other name: swapping in a new file would leave other.yaml attached to the
  // old inode with the old content.
  EXPECT_EQ(contentOf(path("other.yaml")), encodeConfigInit(record));
}

TEST_F(StatusFileTest, FailuresNameTheStatusPath) {
  testing::writeFile(path("file"), "x");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  // Reading and updating can fail at different steps for the same path. A directory can be opened
  // for reading and fails only at the read, while opening it for writing fails at once, hence
  // "read" in one message and "open" in the other.
  const struct {
    std::string path;
    std::string read_error;
    std::string update_error;
  } kCases[] = {
      {path("missing/status.yaml"),
       "error creating YAML file: open " + path("missing/status.yaml") +
           ": no such file or directory",
       "error creating YAML file: open " + path("missing/status.yaml") +
           ": no such file or directory"},
      // Only a missing file is created; any other read failure comes back as it is.
      {path("file/status.yaml"), "open " + path("file/status.yaml") + ": not a directory",
       "error creating YAML file: open " + path("file/status.yaml") + ": not a directory"},
      {path("dir"), "read " + path("dir") + ": is a directory",
       "error creating YAML file: open " + path("dir") + ": is a directory"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(errorText(readConfigInit(c.path, k0800Utc)), c.read_error);
    ConfigInit record;
    EXPECT_EQ(errorText(updateYAMLValue(c.path, "RpmPackagesInstall", true, record)),
              c.update_error);
  }
  // No failed call may leave a file behind, neither beside the path nor inside the directory it
  // names.
  EXPECT_EQ(entries(), (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(entries("dir"), std::vector<std::string>{});
}

// A status path that holds too much for a status file is refused as it is: nothing is created
// or rewritten in its place.
TEST_F(StatusFileTest, TooLargeFileIsReportedAndLeftAlone) {
  const std::string huge = path("status.yaml");
  testing::writeFile(huge, "");
  fs::resize_file(huge, kDocumentSizeLimit + 1);  // sparse: no room on disk
  // contentOf stops at the same size limit and would return only an error text, so inode, size and
  // modification time stand in for the content here.
  const struct stat before = statOf(huge);
  // /dev/zero never ends and has no useful size to report, so this case passes only if the limit
  // applies to the bytes actually read.
  for (const std::string& file : {huge, std::string("/dev/zero")}) {
    EXPECT_EQ(errorText(readConfigInit(file, k0800Utc)),
              "read " + file + ": file is larger than 64 MiB");
  }
  const struct stat after = statOf(huge);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});
}

TEST_F(StatusFileTest, UnreadableFileIsReportedAsItIs) {
  // Permission bits do not hold root back, so the refusal has to be provoked as nobody, and only
  // root can switch to that user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the file is read as another user";
  const std::string file = path("status.yaml");
  testing::writeFile(file, kNewFile);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // The file exists but cannot be opened, so this must not be taken for a missing file, which
  // would lead to creating one.
  EXPECT_EQ(inChild(true, [&] { return errorText(readConfigInit(file, k0800Utc)); }),
            "open " + file + ": permission denied");
  EXPECT_EQ(contentOf(file), kNewFile);
}

TEST_F(StatusFileTest, WritesInPlaceWhereTheDirectoryIsNotWritable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the file is written as another user";
  // The scratch directory belongs to root; nobody may write the file but not the directory.
  const std::string file = path("status.yaml");
  testing::writeFile(file, kNewFile);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ino_t old_inode = statOf(file).st_ino;

  ConfigInit record;
  record.System.DeployedAt = "2024-05-01T08:00:00Z";
  // Nobody cannot add or rename entries in this directory, so replacing the file is impossible and
  // the update has to write into it.
  EXPECT_EQ(
      inChild(true,
              [&] { return errorText(updateYAMLValue(file, "RpmPackagesInstall", true, record)); }),
      "ok");
  // The child set the flag in its own copy of the record; the parent repeats the change to build
  // the expected content.
  record.RpmPackages.Install = true;
  EXPECT_EQ(contentOf(file), encodeConfigInit(record));
  // The unchanged inode number shows that the existing file was written, the reverse of
  // ReplacingKeepsModeAndOwnerOfTheFile.
  EXPECT_EQ(statOf(file).st_ino, old_inode);

  // Without a file to write into, creation fails.
  const std::string missing = path("new.yaml");
  EXPECT_EQ(inChild(true, [&] { return errorText(readConfigInit(missing, k0800Utc)); }),
            "error creating YAML file: open " + missing + ": permission denied");
}

TEST_F(StatusFileTest, FileOfAnotherOwnerIsWrittenInPlaceToKeepItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the file is written as another user";
  // Nobody may write both the directory and the file, but cannot give a new file root's owner.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string file = path("status.yaml");
  testing::writeFile(file, kNewFile);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);

  ConfigInit record;
  EXPECT_EQ(
      inChild(true,
              [&] { return errorText(updateYAMLValue(file, "DockerImagesPull", true, record)); }),
      "ok");
  record.DockerImages.Pull = true;
  EXPECT_EQ(contentOf(file), encodeConfigInit(record));
  // A replacement made by the child would belong to nobody, so owner 0 shows that the original
  // file was kept.
  EXPECT_EQ(statOf(file).st_uid, 0u);
  EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});
}

// The test a run makes before its first change says what the rewrite itself would say, and
// leaves the file and its directory as they were.
TEST_F(StatusFileTest, ProbedRewriteAgreesWithTheRewrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the file is written as another user";
  struct Case {
    const char* name;
    mode_t directory_mode;
    mode_t file_mode;  // the file belongs to root
    bool unprivileged;
    bool ok;  // otherwise: "error creating YAML file: open PATH: permission denied"
  };
  const Case cases[] = {
      {"through a temporary file", 0755, 0644, false, true},
      {"in place: the directory may not be written", 0755, 0666, true, true},
      {"in place, and the file may not be written either", 0755, 0644, true, false},
      // The temporary file can be made but not given root's owner; the file is not nobody's.
      {"another owner's file that may not be written", 0777, 0644, true, false},
  };
  const std::string file = path("status.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(file, kNewFile);
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.directory_mode), 0);
    const ino_t inode = statOf(file).st_ino;
    ConfigInit record;
    record.System.DeployedAt = "2024-05-01T08:00:00Z";
    const std::string expected =
        c.ok ? "ok" : "error creating YAML file: open " + file + ": permission denied";

    EXPECT_EQ(inChild(c.unprivileged, [&] { return errorText(probeStatusRewrite(file, record)); }),
              expected);
    EXPECT_EQ(contentOf(file), kNewFile);
    EXPECT_EQ(statOf(file).st_ino, inode);
    EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});
    EXPECT_EQ(inChild(c.unprivileged,
                      [&] {
                        return errorText(updateYAMLValue(file, "RpmPackagesInstall", true, record));
                      }),
              expected);
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
}

TEST_F(StatusFileTest, FailedWriteLeavesNoPartialFile) {
  const std::string file = path("status.yaml");
  testing::writeFile(file, kHandWritten);
  // Caps files at 64 bytes, well below the length of any encoded record, so that writing the
  // status file breaks off partway.
  const auto limitFileSize = [] {
    // By default SIGXFSZ ends the process. When it is ignored, write fails with "file too large"
    // and the code under test can react.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64, 64};
    // The limit applies to regular files, so the child can still send its text through the pipe.
    setrlimit(RLIMIT_FSIZE, &limit);
  };

  EXPECT_EQ(inChild(
                false,
                [&] {
                  ConfigInit record;
                  return errorText(updateYAMLValue(file, "RpmPackagesInstall", true, record));
                },
                limitFileSize),
            "error writing YAML file: write " + file + ": file too large");
  // The old content survives in full, so the failed update cannot have truncated the file before
  // writing.
  EXPECT_EQ(contentOf(file), kHandWritten);

  const std::string created = path("new.yaml");
  EXPECT_EQ(inChild(
                false, [&] { return errorText(readConfigInit(created, k0800Utc)); }, limitFileSize),
            "error writing YAML file: write " + created + ": file too large");
  // The second call had begun to create new.yaml; after the failed write neither that file nor a
  // temporary one may remain.
  EXPECT_EQ(entries(), std::vector<std::string>{"status.yaml"});
}

// The probe before a run's first change must not pass where the run's own rewrites would fail:
// the reboot's record makes the file longer than it stands, by the boot that asked, the time,
// the deployment and the count. With room for the record as it stands and no more, the probe
// fails as the reboot's rewrite does, in the same words.
TEST_F(StatusFileTest, TheProbeLeavesRoomForTheRebootsRecord) {
  const std::string file = path("status.yaml");
  ConfigInit record;
  record.System.DeployedAt = "2024-05-01T08:00:00Z";
  record.RpmPackages.Update = true;
  const std::string as_it_stands = encodeConfigInit(record);
  testing::writeFile(file, as_it_stands);
  const auto roomForNoMore = [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t size = as_it_stands.size();
    struct rlimit limit = {size, size};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const std::string too_large = "error writing YAML file: write " + file + ": file too large";

  EXPECT_EQ(inChild(
                false, [&] { return errorText(probeStatusRewrite(file, record)); }, roomForNoMore),
            too_large);
  EXPECT_EQ(inChild(
                false,
                [&] {
                  ConfigInit rebooted = record;
                  rebooted.Ledger.RebootAsked = {.BootId = "5f1a7d0e-93c2-4b8e-a1d4-2c6f0e9b7a31",
                                                 .AskedAt = "2024-05-01T08:00:00Z",
                                                 .Attempts = 1};
                  return errorText(updateYAMLValue(file, "SystemRebooted", true, rebooted));
                },
                roomForNoMore),
            too_large);
  // A flag alone still fits: the limit is the file as it stands.
  EXPECT_EQ(inChild(
                false,
                [&] {
                  ConfigInit installed = record;
                  return errorText(updateYAMLValue(file, "RpmPackagesInstall", true, installed));
                },
                roomForNoMore),
            "ok");
}

}  // namespace
}  // namespace hostprep
