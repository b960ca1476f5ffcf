#include "runner/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/read_file.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace hostprep {
namespace {

namespace fs = std::filesystem;

// A failed read comes back as the error text in angle brackets, so a comparison against it fails
// and shows the reason, and a missing file is never mistaken for an empty one.
std::string fileText(const std::string& path) {
  Result<std::string> text = readWholeFile(path, kDocumentSizeLimit);
  return text.ok() ? text.value() : "<" + text.error().text + ">";
}

// Our standard input holds `line` while this lives, through a pipe; put back afterwards.
class StandardInputHolding {
 public:
  // The line is written before anything reads it, so it has to fit into the pipe's buffer or this
  // would block. Closing the write end straight away means a reader gets the line and then end of
  // input. Failures only leave ok_ false, which the test has to check.
  explicit StandardInputHolding(std::string_view line) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ok_ = ::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fds[1]);
    saved_ = ::dup(0);
    // dup2 leaves close-on-exec off on descriptor 0, so a child that simply inherited our standard
    // input would see the line, although the pipe itself was opened with O_CLOEXEC.
    ok_ = ok_ && saved_ >= 0 && ::dup2(fds[0], 0) == 0;
    ::close(fds[0]);
  }
  // A negative saved_ means that pipe2 or dup failed; in both cases descriptor 0 was never
  // replaced and there is nothing to put back.
  ~StandardInputHolding() {
    if (saved_ < 0) return;
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StandardInputHolding(const StandardInputHolding&) = delete;
  StandardInputHolding& operator=(const StandardInputHolding&) = delete;

  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};

// Each test gets a scratch directory that is the whole PATH and, where needed, the working
// directory; PATH, the working directory and the log sink are put back afterwards.
class ProcessRunnerTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    // Saved before the base SetUp because googletest calls TearDown even after a fatal failure in
    // SetUp, and TearDown needs a valid path here.
    saved_cwd_ = fs::current_path();
    // A fatal failure in the base SetUp returns only from that function; the macro makes this one
    // stop too, before PATH is built from dir_.
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    ::setenv("PATH", dir_.c_str(), 1);
  }

  void TearDown() override { fs::current_path(saved_cwd_); }

  // A shell script called `name` in the scratch directory.
  void writeTool(const std::string& name, const std::string& body, mode_t mode = 0755) {
    // The interpreter is given by its absolute path, so a script starts although PATH holds only
    // the scratch directory. Its body can then use shell builtins such as echo and kill; tests
    // that need head, ls or grep extend PATH first.
    testing::writeFile(path(name), "#!/bin/sh\n" + body + "\n", mode);
  }

  struct Streams {
    std::string out;
    std::string err;
  };

  // Runs `call` with our descriptors 1 and 2 pointed at files, and returns what landed there.
  Streams captureStreams(const std::function<void()>& call) {
    // Text still buffered from before the call would otherwise be flushed into the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = ::dup(1);
    int saved_err = ::dup(2);
    // Close-on-exec covers only these extra descriptors. The copies that dup2 puts on 1 and 2 do
    // not carry the flag, so a child can inherit the redirected streams.
    int out = ::open(path("captured-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(path("captured-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool redirected = saved_out >= 0 && saved_err >= 0 && out >= 0 && err >= 0 &&
                      ::dup2(out, 1) == 1 && ::dup2(err, 2) == 2;
    // The call is skipped when redirection failed, so variables that the lambda should fill keep
    // their starting values.
    if (redirected) call();
    // Flushed while 1 and 2 still lead to the files; after the restore, this text would go to the
    // real streams.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    for (int fd : {saved_out, saved_err, out, err}) ::close(fd);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(redirected) << "could not redirect standard streams";
    return {fileText(path("captured-out")), fileText(path("captured-err"))};
  }

  Status run(const std::string& program, const std::vector<std::string>& args = {},
             bool verbose = false) {
    return runner_.run(program, args, verbose);
  }

  // Members are constructed before SetUp runs, so this sees the original PATH and not the scratch
  // directory.
  testing::SavedEnvironment saved_path_{{"PATH"}};
  fs::path saved_cwd_;
  testing::LogCapture log_;
  ProcessRunner runner_;
};

// In the scripts $$ is the shell's own process id, so the tool ends itself by the signal. A
// numeric status gives "exit status 42", a signal gives "signal: " and its description, and only
// status 0 is a success.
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
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful outcome.
      EXPECT_TRUE(outcome.ok()) << outcome.error().text;
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().text, c.error);
    }
  }
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ProcessRunnerTest, ReportsACoreDump) {
  // A core is written only where core_pattern names a file; a pipe helper may or may not
  // produce one, so only the plain-file setting gives a dependable expectation here.
  std::string pattern = fileText("/proc/sys/kernel/core_pattern");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  // The script raises its soft limit to unlimited, which an unprivileged process can do only if
  // the hard limit is unlimited as well.
  if (pattern.empty() || pattern[0] == '|' || limit.rlim_max != RLIM_INFINITY) {
    GTEST_SKIP() << "core dumps cannot land in the working directory here (core_pattern " << pattern
                 << "); the text is covered by WaitStatusOutcomeTest";
  }
  // A relative pattern is resolved against the working directory of the crashing process, so the
  // core file ends up in the scratch directory.
  if (pattern[0] != '/') fs::current_path(dir_);
  writeTool("tool", "ulimit -c unlimited\nkill -SEGV $$");
  Status outcome = run("tool");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text, "signal: segmentation fault (core dumped)");
}

TEST_F(ProcessRunnerTest, ReportsProgramsThatCannotStart) {
  // Root too is refused a file without any execute bit, so the first case holds in CI as well.
  testing::writeFile(path("interpreter"), "not a program\n", 0644);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;
  };
  // The texts show how far the start got. An entry that is a directory or has no execute bit is
  // passed over by the search, giving "exec:" with the bare name. The other files are found, but
  // the kernel refuses to execute them, giving "fork/exec" with the full path and the system's
  // reason.
  const Case cases[] = {
      {"no execute bit", [&] { writeTool("tool", "exit 0", 0644); },
       "exec: \"tool\": executable file not found in $PATH"},
      {"directory of that name", [&] { fs::create_directory(path("tool")); },
       "exec: \"tool\": executable file not found in $PATH"},
      {"no interpreter line", [&] { testing::writeFile(path("tool"), "exit 0\n", 0755); },
       "fork/exec " + path("tool") + ": exec format error"},
      {"interpreter not executable",
       [&] { testing::writeFile(path("tool"), "#!" + path("interpreter") + "\n", 0755); },
       "fork/exec " + path("tool") + ": permission denied"},
      {"interpreter missing",
       [&] { testing::writeFile(path("tool"), "#!" + path("missing") + "\n", 0755); },
       "fork/exec " + path("tool") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The cases share one path, and the second leaves a directory there, which would get in the
    // way of writing a file of that name.
    fs::remove_all(path("tool"), ignored);
    c.setup();
    Status outcome = run("tool");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, c.error);
  }
}

TEST_F(ProcessRunnerTest, SkipsUnusableEntriesForALaterExecutable) {
  std::string first = path("first");
  std::string second = path("second");
  fs::create_directories(first + "/tool");  // a directory, not the program
  fs::create_directories(second);
  // An executable under another name in the first directory; running it by mistake would end in
  // success instead of status 7.
  testing::writeFile(first + "/other", "#!/bin/sh\nexit 0\n", 0755);
  testing::writeFile(second + "/tool", "#!/bin/sh\nexit 7\n", 0755);
  ::setenv("PATH", (first + ":" + dir_ + "/missing:" + second).c_str(), 1);
  // The search has to pass a directory called tool and a PATH entry that does not exist. Status 7
  // can come only from the script in the second directory.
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
  writeTool("tool", "echo ran > " + path("mark"));
  fs::create_directory(path("sub"));
  writeTool("sub/tool", "echo ran > " + path("mark"));
  struct Case {
    std::optional<std::string> path_list;
    const char* error;
  };
  // An empty entry stands for the current directory, so ":/nonexistent" and "/nonexistent:" both
  // find the tool there and are refused as relative, just like "." and "sub". A PATH that is empty
  // as a whole has no entries, so it gives the same text as an unset one.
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
    // The mark is written to an absolute path, so it would appear whichever copy of the tool ran.
    // Checking the error text alone would not show that nothing was executed.
    EXPECT_FALSE(fs::exists(path("mark"))) << "the tool ran";
  }
}

TEST_F(ProcessRunnerTest, PassesTheBareNameAsArgumentZero) {
  // With -c and nothing after the command, the shell's $0 is its own argument 0.
  fs::create_symlink("/bin/sh", path("tool"));
  // The program is found as a full path in the scratch directory; were that path handed on as
  // argument 0, the file would hold it instead of "tool".
  ASSERT_TRUE(run("tool", {"-c", "printf %s \"$0\" > " + path("out")}).ok());
  EXPECT_EQ(fileText(path("out")), "tool");
}

TEST_F(ProcessRunnerTest, PassesEachArgumentUnchanged) {
  writeTool("tool", "printf '%s\\n' \"$#\" \"$@\" > " + path("out"));
  // Each of these would change if a shell read the arguments again: the double blank would split,
  // the quotes would vanish, $HOME would expand and the semicolon would end the command.
  std::vector<std::string> args = {"-q", "name with  blanks", "it's \"quoted\"", "$HOME;*", ""};
  ASSERT_TRUE(run("tool", args).ok());
  // The leading 5 is the argument count, and the empty line at the end is the empty fifth
  // argument, which must not be dropped.
  EXPECT_EQ(fileText(path("out")), "5\n-q\nname with  blanks\nit's \"quoted\"\n$HOME;*\n\n");
}

TEST_F(ProcessRunnerTest, RoutesOutputByMode) {
  writeTool("tool", "echo out\necho err >&2");
  struct Case {
    bool verbose;
    const char* out;
    const char* err;
  };
  // In verbose mode both of the child's streams arrive on our standard error, in the order
  // written, and our standard output stays empty. In quiet mode neither is shown.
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
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ProcessRunnerTest, GivesTheChildEndOfInput) {
  // Our own standard input holds a line; the child must not see it.
  StandardInputHolding input("yes\n");
  ASSERT_TRUE(input.ok());
  // read fails at end of input, so the script reaches exit 0 only if nothing could be read; status
  // 3 would mean that it got our line.
  writeTool("tool", "if read -r answer; then exit 3; fi\nexit 0");
  Status outcome = run("tool");
  EXPECT_TRUE(outcome.ok()) << outcome.error().text;
}

// hostprep ignores SIGPIPE for itself; a tool gets it back at its default, so that a tool whose
// reader went away ends as it would from a shell. A signal that whoever started hostprep
// ignored (nohup's SIGHUP) stays ignored for the tool, as a shell would pass it on.
TEST_F(ProcessRunnerTest, StartsToolsWithSigpipeAtItsDefault) {
  // Put back when the test ends, however it ends.
  struct Ignored {
    int signal;
    struct sigaction saved {};
    explicit Ignored(int number) : signal(number) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(signal, &ignore, &saved);
    }
    ~Ignored() { ::sigaction(signal, &saved, nullptr); }
  };
  const Ignored pipe(SIGPIPE);
  const Ignored hangup(SIGHUP);
  struct Case {
    const char* body;
    const char* error;  // nullptr for success
  };
  const Case cases[] = {
      {"kill -PIPE $$; exit 0", "signal: broken pipe"},
      {"kill -HUP $$; exit 0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    writeTool("tool", c.body);
    Status ran = run("tool");
    Result<CommandOutput> queried = runner_.query("tool", {});
    if (c.error == nullptr) {
      EXPECT_TRUE(ran.ok()) << ran.error().text;
      ASSERT_TRUE(queried.ok()) << queried.error().text;
      EXPECT_EQ(queried->exit_status, 0);
    } else {
      ASSERT_FALSE(ran.ok());
      EXPECT_EQ(ran.error().text, c.error);
      ASSERT_FALSE(queried.ok());
      EXPECT_EQ(queried.error().text, c.error);
    }
  }
}

TEST_F(ProcessRunnerTest, QueryReturnsBothStreamsAndTheExitStatus) {
  struct Case {
    const char* body;
    std::optional<CommandOutput> output;  // nullopt for an error
    const char* error = "";
  };
  // A non-zero exit status is part of the answer, not an error: "exit 4" yields a CommandOutput
  // holding 4. Only the killed tool yields an error, and the text it had already printed is not
  // returned. Output is kept byte for byte, with no newline added after "no newline".
  const Case cases[] = {
      {"echo out; echo err >&2; printf 'no newline'", CommandOutput{0, "out\nno newline", "err\n"}},
      {"echo disabled; echo 'Failed to get' >&2; exit 1",
       CommandOutput{1, "disabled\n", "Failed to get\n"}},
      {"exit 4", CommandOutput{4, ""}},
      // Standard input is at its end, whatever ours holds.
      {"if read -r line; then echo read; fi", CommandOutput{0, ""}},
      {"echo partial; kill -KILL $$", std::nullopt, "signal: killed"},
  };
  StandardInputHolding input("yes\n");
  ASSERT_TRUE(input.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    writeTool("tool", c.body);
    // Filled in by the lambda. If the streams could not be redirected it stays empty, and the
    // assertion below stops the test before it is dereferenced.
    std::optional<Result<CommandOutput>> outcome;
    Streams streams = captureStreams([&] { outcome = runner_.query("tool", {}); });
    ASSERT_TRUE(outcome.has_value());
    if (c.output) {
      ASSERT_TRUE(outcome->ok()) << outcome->error().text;
      EXPECT_EQ(outcome->value(), *c.output);
    } else {
      ASSERT_FALSE(outcome->ok());
      EXPECT_EQ(outcome->error().text, c.error);
    }
    // The child's output belongs in the returned value alone and must not appear on our own
    // streams as well.
    EXPECT_EQ(streams.out, "");
    EXPECT_EQ(streams.err, "");
  }
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ProcessRunnerTest, QueryPassesArgumentsAndRunsInTheCLocale) {
  testing::SavedEnvironment saved({"LC_ALL", "HOSTPREP_QUERY_MARK"});
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("HOSTPREP_QUERY_MARK", "kept", 1);
  // printf repeats its format for each argument, so every value is followed by a bar and the empty
  // third argument shows as two bars in a row. LC_ALL reaches the child as C despite the German
  // setting, while the other variable is inherited unchanged.
  writeTool("tool", "printf '%s|' \"$@\" \"$LC_ALL\" \"$HOSTPREP_QUERY_MARK\"");
  Result<CommandOutput> outcome = runner_.query("tool", {"is-enabled", "a b", ""});
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_EQ(outcome->out, "is-enabled|a b||C|kept|");
}

TEST_F(ProcessRunnerTest, QueryRefusesOutputBeyondItsLimit) {
  // Above a pipe's capacity, so that the output arrives in several reads.
  constexpr std::size_t kLimit = 100000;
  ProcessRunner runner(kLimit);
  const std::string too_large = "read output of " + path("tool") + ": more than 100000 bytes";
  struct Case {
    std::string body;
    std::optional<std::size_t> size;  // nullopt when refused
  };
  // The limit is inclusive: 100000 bytes are returned and one more is refused. Nothing is cut
  // short, since the refused cases give an error and no partial output.
  const Case cases[] = {
      {"head -c 100000 /dev/zero", kLimit},
      {"head -c 100001 /dev/zero", std::nullopt},
      // A tool that would never stop is stopped by the closed pipe.
      {"while :; do echo endless; done", std::nullopt},
  };
  ::setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    writeTool("tool", c.body);
    // With the endless tool, a query that waited for the child while still holding the pipe open
    // would hang here.
    Result<CommandOutput> outcome = runner.query("tool", {});
    if (c.size) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().text;
      EXPECT_EQ(outcome->out.size(), *c.size);
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().text, too_large);
      EXPECT_EQ(outcome.error().code, EFBIG);
    }
  }
}

TEST_F(ProcessRunnerTest, QueryLeavesNoDescriptorBehind) {
  // Lists descriptor numbers, sorted because directory order is unspecified. The listing's own
  // descriptor is included each time, but it is closed on return and takes the lowest free number
  // again, so two lists are equal unless something stayed open.
  auto openDescriptors = [] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // How many of the child's descriptors lead to the pipe of its standard output: only that one
  // may (the read end would show the same pipe). Other descriptors this test inherited are not
  // the runner's to close.
  writeTool("tool", "ls -l /proc/$$/fd > " + path("fds") + "\npipe=$(readlink /proc/$$/fd/1)\n" +
                        "grep -c -F \"$pipe\" " + path("fds"));
  ::setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  std::vector<std::string> before = openDescriptors();
  Result<CommandOutput> outcome = runner_.query("tool", {});
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  // The count comes from grep -F, which takes the brackets in a name like pipe:[123] literally and
  // not as a pattern.
  EXPECT_EQ(outcome->out, "1\n");
  EXPECT_EQ(openDescriptors(), before);
  // A program that cannot start leaves nothing open either.
  ASSERT_FALSE(runner_.query("missing", {}).ok());
  // The name "missing" fails in the search, while this file is found and fails only at exec, so
  // the two calls cover cleanup at different stages.
  testing::writeFile(path("tool"), "exit 0\n", 0755);
  ASSERT_FALSE(runner_.query("tool", {}).ok());
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ProcessRunnerTest, QueryReportsProgramsThatCannotStart) {
  // Nothing has been written yet, so the search itself fails; the texts are the same ones that run
  // gives for these two cases.
  Result<CommandOutput> missing = runner_.query("tool", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "exec: \"tool\": executable file not found in $PATH");
  testing::writeFile(path("tool"), "exit 0\n", 0755);
  Result<CommandOutput> unrunnable = runner_.query("tool", {});
  ASSERT_FALSE(unrunnable.ok());
  EXPECT_EQ(unrunnable.error().text, "fork/exec " + path("tool") + ": exec format error");
}

TEST_F(ProcessRunnerTest, IsPackageInstalledAsksRpmQuietly) {
  writeTool("rpm",
            "echo \"rpm says $*\"; echo noise >&2\n"
            "[ $# -eq 2 ] && [ \"$1\" = -q ] && [ \"$2\" = \"bash\" ]");
  struct Case {
    const char* name;
    bool installed;
  };
  // The script's status is that of its last test, which wants exactly two arguments. "bash extra"
  // has to arrive as one word; if it were split, there would be three.
  const Case cases[] = {{"bash", true}, {"zsh", false}, {"bash extra", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so the check fails if the lambda never
    // assigns it.
    bool installed = !c.installed;
    Streams streams = captureStreams([&] { installed = isPackageInstalled(runner_, c.name); });
    EXPECT_EQ(installed, c.installed);
    EXPECT_EQ(streams.out, "");
    EXPECT_EQ(streams.err, "");
  }
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ProcessRunnerTest, IsPackageInstalledIsFalseWithoutRpm) {
  // This rpm would answer yes for any package, so false can come only from the search failing with
  // an empty PATH. A missing rpm thus counts as not installed, and no log entry is made.
  writeTool("rpm", "exit 0");
  ::setenv("PATH", "", 1);
  EXPECT_FALSE(isPackageInstalled(runner_, "bash"));
  EXPECT_EQ(log_.text(), "");
}

}  // namespace
}  // namespace hostprep
