// Reading a run's files: the configuration's path made absolute, the file read and decoded, and
// every failure on the way the line that ends the run.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/read_file.h"
#include "main/startup.h"
#include "support/fake_runner.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace hostprep {
namespace {

class ReadRunFilesTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    // Others may pass through, so that only a file's own mode can refuse them.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    testing::writeFile(path, content);
    return path;
  }

  // The files of a run started in the scratch directory with --config `config`.
  Result<RunFiles> readFiles(const std::string& config) {
    Options options;
    options.config = config;
    options.status = "status.yaml";
    // Only the working directory is asked for.
    Host host{runner_, nullptr, nullptr, [this]() -> Result<std::string> { return dir_; }, nullptr};
    return readRunFiles(options, host);
  }

  testing::FakeRunner runner_;
};

TEST_F(ReadRunFilesTest, DecodesTheFileAndKeepsItsText) {
  const std::string text = "variant: fcos\nversion: 1\n";
  write("hostprep.yaml", text);
  Result<RunFiles> files = readFiles("hostprep.yaml");
  ASSERT_TRUE(files.ok()) << files.error().text;
  EXPECT_EQ(files->config.Variant, "fcos");
  EXPECT_EQ(files->config.Version, 1.0);
  EXPECT_EQ(files->config_text, text);
  EXPECT_EQ(files->config_path, dir_ + "/hostprep.yaml");
  EXPECT_EQ(files->status_path, dir_ + "/status.yaml");
}

TEST_F(ReadRunFilesTest, PassesFileSystemErrorsOnInTheLine) {
  std::string file = write("plain-file", "variant: x\n");
  std::filesystem::create_directory(dir_ + "/sub");
  std::string huge = write("huge.yaml", "");
  std::filesystem::resize_file(huge, kDocumentSizeLimit + 1);  // sparse: no room on disk
  const std::string kCases[][2] = {
      {dir_ + "/missing.yaml", "open " + dir_ + "/missing.yaml: no such file or directory"},
      {dir_ + "/nodir/c.yaml", "open " + dir_ + "/nodir/c.yaml: no such file or directory"},
      {file + "/c.yaml", "open " + file + "/c.yaml: not a directory"},
      {dir_ + "/sub", "read " + dir_ + "/sub: is a directory"},
      {huge, "read " + huge + ": file is larger than 64 MiB"},
      {"/dev/zero", "read /dev/zero: file is larger than 64 MiB"},
  };
  for (const auto& [path, error] : kCases) {
    Result<RunFiles> files = readFiles(path);
    ASSERT_FALSE(files.ok()) << path;
    EXPECT_EQ(files.error().text, "Error reading config: " + error);
  }
}

TEST_F(ReadRunFilesTest, PassesDecodingErrorsOnInTheLine) {
  write("bad.yaml", "version: \"1\"\n");
  Result<RunFiles> files = readFiles("bad.yaml");
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().text,
            "Error reading config: yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `1` into float");
}

TEST_F(ReadRunFilesTest, ReportsAFileItMayNotRead) {
  std::string path = write("secret.yaml", "variant: fcos\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root reads anything, so the reading is done by an unprivileged child.
    close(pipe_fds[0]);
    std::string text;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      text = "could not drop privileges";
    } else {
      Result<RunFiles> files = readFiles(path);
      text = files.ok() ? "read succeeded" : files.error().text;
    }
    ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "Error reading config: open " + path + ": permission denied");
}

}  // namespace
}  // namespace hostprep
