#include "runner/command_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/read_file.h"

namespace hostprep {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string fileText(const std::string& path) {
  Result<std::string> text = readWholeFile(path, kDocumentSizeLimit);
  return text.ok() ? text.value() : "<" + text.error().text + ">";
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(::close(fd), 0);
  // chmod after the write: the final mode may forbid writing, and no writer stays open
  // while the file is executed.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Each test gets a scratch directory that is the whole PATH and, where needed, the working
// directory; PATH, the working directory and the log sink are put back afterwards.
class ProcessRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = environmentValue("PATH");
    saved_cwd_ = fs::current_path();
    char pattern[] = "/tmp/hostprep-runner-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("PATH", dir_.c_str(), 1);
    Logger::instance().setSink([this](std::string_view line) { log_ += line; });
  }

  void TearDown() override {
    Logger::instance().setSink({});
    fs::current_path(saved_cwd_);
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  // A shell script called `name` in the scratch directory.
  void writeTool(const std::string& name, const std::string& body, mode_t mode = 0755) {
    writeFile(at(name), "#!/bin/sh\n" + body + "\n", mode);
  }

  struct Streams {
    std::string out;
    std::string err;
  };

  // Runs `call` with our descriptors 1 and 2 pointed at files, and returns what landed there.
  Streams captureStreams(const std::function<void()>& call) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = ::dup(1);
    int saved_err = ::dup(2);
    int out = ::open(at("captured-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(at("captured-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool redirected = saved_out >= 0 && saved_err >= 0 && out >= 0 && err >= 0 &&
                      ::dup2(out, 1) == 1 && ::dup2(err, 2) == 2;
    if (redirected) call();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    for (int fd : {saved_out, saved_err, out, err}) ::close(fd);
    EXPECT_TRUE(redirected) << "could not redirect standard streams";
    return {fileText(at("captured-out")), fileText(at("captured-err"))};
  }

  Status run(const std::string& program, const std::vector<std::string>& args = {},
             bool verbose = false) {
    return runner_.run(program, args, verbose);
  }

  std::optional<std::string> saved_path_;
  fs::path saved_cwd_;
  std::string dir_;
  std::string log_;
  ProcessRunner runner_;
};

TEST_F(ProcessRunnerTest, ReportsHowTheProgramEnded) {
  struct Case {
    const char* body;
    const char* error;  // nullptr for success
  };
  const Case cases[] = {
      {"exit 0", nullptr},
      {"exit 1", "exit status 1"},
      {"exit 42", "exit status 42"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -USR2 $$", "signal: user defined signal 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    writeTool("tool", c.body);
    Status outcome = run("tool");
    if (c.error == nullptr) {
      EXPECT_TRUE(outcome.ok()) << outcome.error().text;
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().text, c.error);
    }
  }
  EXPECT_EQ(log_, "");
}

TEST_F(ProcessRunnerTest, ReportsACoreDump) {
  // A core is written only where core_pattern names a file; a pipe helper may or may not
  // produce one, so only the plain-file setting gives a dependable expectation here.
  std::string pattern = fileText("/proc/sys/kernel/core_pattern");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  if (pattern.empty() || pattern[0] == '|' || limit.rlim_max != RLIM_INFINITY) {
    GTEST_SKIP() << "core dumps cannot land in the working directory here (core_pattern " << pattern
                 << "); the text is covered by WaitStatusOutcomeTest";
  }
  if (pattern[0] != '/') fs::current_path(dir_);
  writeTool("tool", "ulimit -c unlimited\nkill -SEGV $$");
  Status outcome = run("tool");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text, "signal: segmentation fault (core dumped)");
}

TEST_F(ProcessRunnerTest, ReportsProgramsThatCannotStart) {
  // Root too is refused a file without any execute bit, so the first case holds in CI as well.
  writeFile(at("interpreter"), "not a program\n", 0644);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;
  };
  const Case cases[] = {
      {"no execute bit", [&] { writeTool("tool", "exit 0", 0644); },
       "exec: \"tool\": executable file not found in $PATH"},
      {"directory of that name", [&] { fs::create_directory(at("tool")); },
       "exec: \"tool\": executable file not found in $PATH"},
      {"no interpreter line", [&] { writeFile(at("tool"), "exit 0\n", 0755); },
       "fork/exec " + at("tool") + ": exec format error"},
      {"interpreter not executable",
       [&] { writeFile(at("tool"), "#!" + at("interpreter") + "\n", 0755); },
       "fork/exec " + at("tool") + ": permission denied"},
      {"interpreter missing", [&] { writeFile(at("tool"), "#!" + at("missing") + "\n", 0755); },
       "fork/exec " + at("tool") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(at("tool"), ignored);
    c.setup();
    Status outcome = run("tool");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, c.error);
  }
}

TEST_F(ProcessRunnerTest, SkipsUnusableEntriesForALaterExecutable) {
  std::string first = at("first");
  std::string second = at("second");
  fs::create_directories(first + "/tool");  // a directory, not the program
  fs::create_directories(second);
  writeFile(first + "/other", "#!/bin/sh\nexit 0\n", 0755);
  writeFile(second + "/tool", "#!/bin/sh\nexit 7\n", 0755);
  ::setenv("PATH", (first + ":" + dir_ + "/missing:" + second).c_str(), 1);
  Status outcome = run("tool");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text, "exit status 7");
}

TEST_F(ProcessRunnerTest, RefusesMissingOrRelativeSearchPaths) {
  const char* kNotFound = "exec: \"tool\": executable file not found in $PATH";
  const char* kRelative =
      "exec: \"tool\": cannot run executable found relative to current directory";
  // The tool lives only in the working directory and would leave a mark if it ran.
  fs::current_path(dir_);
  writeTool("tool", "echo ran > " + at("mark"));
  fs::create_directory(at("sub"));
  writeTool("sub/tool", "echo ran > " + at("mark"));
  struct Case {
    std::optional<std::string> path_list;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, kNotFound},    {"", kNotFound},
      {"/nonexistent", kNotFound},  {":/nonexistent", kRelative},
      {"/nonexistent:", kRelative}, {".", kRelative},
      {"sub", kRelative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_list.value_or("<unset>"));
    if (c.path_list) {
      ::setenv("PATH", c.path_list->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    Status outcome = run("tool");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, c.error);
    EXPECT_FALSE(fs::exists(at("mark"))) << "the tool ran";
  }
}

TEST_F(ProcessRunnerTest, PassesTheBareNameAsArgumentZero) {
  // With -c and nothing after the command, the shell's $0 is its own argument 0.
  fs::create_symlink("/bin/sh", at("tool"));
  ASSERT_TRUE(run("tool", {"-c", "printf %s \"$0\" > " + at("out")}).ok());
  EXPECT_EQ(fileText(at("out")), "tool");
}

TEST_F(ProcessRunnerTest, PassesEachArgumentUnchanged) {
  writeTool("tool", "printf '%s\\n' \"$#\" \"$@\" > " + at("out"));
  std::vector<std::string> args = {"-q", "name with  blanks", "it's \"quoted\"", "$HOME;*", ""};
  ASSERT_TRUE(run("tool", args).ok());
  EXPECT_EQ(fileText(at("out")), "5\n-q\nname with  blanks\nit's \"quoted\"\n$HOME;*\n\n");
}

TEST_F(ProcessRunnerTest, RoutesOutputByMode) {
  writeTool("tool", "echo out\necho err >&2");
  struct Case {
    bool verbose;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {false, "", ""},
      {true, "", "out\nerr\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbose ? "verbose" : "quiet");
    Status outcome;
    Streams streams = captureStreams([&] { outcome = run("tool", {}, c.verbose); });
    EXPECT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(streams.out, c.out);
    EXPECT_EQ(streams.err, c.err);
  }
  EXPECT_EQ(log_, "");
}

TEST_F(ProcessRunnerTest, GivesTheChildEndOfInput) {
  // Our own standard input holds a line; the child must not see it.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "yes\n", 4), 4);
  ::close(fds[1]);
  int saved_in = ::dup(0);
  ASSERT_GE(saved_in, 0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  writeTool("tool", "if read -r answer; then exit 3; fi\nexit 0");
  Status outcome = run("tool");
  ::dup2(saved_in, 0);
  ::close(saved_in);
  EXPECT_TRUE(outcome.ok()) << outcome.error().text;
}

TEST_F(ProcessRunnerTest, IsPackageInstalledAsksRpmQuietly) {
  writeTool("rpm",
            "echo \"rpm says $*\"; echo noise >&2\n"
            "[ $# -eq 2 ] && [ \"$1\" = -q ] && [ \"$2\" = \"bash\" ]");
  struct Case {
    const char* name;
    bool installed;
  };
  const Case cases[] = {{"bash", true}, {"zsh", false}, {"bash extra", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool installed = !c.installed;
    Streams streams = captureStreams([&] { installed = isPackageInstalled(runner_, c.name); });
    EXPECT_EQ(installed, c.installed);
    EXPECT_EQ(streams.out, "");
    EXPECT_EQ(streams.err, "");
  }
  EXPECT_EQ(log_, "");
}

TEST_F(ProcessRunnerTest, IsPackageInstalledIsFalseWithoutRpm) {
  writeTool("rpm", "exit 0");
  ::setenv("PATH", "", 1);
  EXPECT_FALSE(isPackageInstalled(runner_, "bash"));
  EXPECT_EQ(log_, "");
}

}  // namespace
}  // namespace hostprep
