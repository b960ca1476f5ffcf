// The built binary with its standard streams closed, full, or read by a reader that goes away:
// no write to the log or the report ends the run between a command and its record, and a report
// that cannot go out whole is said so on standard error and by the exit status.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostprep_run.h"
#include "support/sandbox.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// bash running `lines` in the sandbox with the system's tools, where `hp` runs hostprep
// --install on the sandbox's configuration and status file (--status again overrides it) with the
// arguments given.
ProcessSpec bashScript(HostprepRun& host, const std::string& lines) {
  const Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("script.sh",
                    "hp() { PATH=\"$BIN\" \"$HOSTPREP\" --install --config config.yaml --status "
                    "status.yaml \"$@\"; }\n" +
                        lines + "\n");
  ProcessSpec spec = host.spec({});
  spec.program = "/bin/bash";
  spec.args = {"bash", sandbox.path("script.sh")};
  spec.env.front() = "PATH=/usr/bin:/bin";
  spec.env.push_back("BIN=" + sandbox.bin());
  spec.env.push_back("HOSTPREP=" + host.binary());
  return spec;
}

struct StreamCase {
  std::string name;
  // A bash command line in the sandbox; `hp` runs hostprep --install on the sandbox's files with
  // the arguments given, and the line leaves hostprep's exit status in the file rc.
  std::string line;
  bool gated;  // the install waits until the reader is gone (the file gone exists)
  int exit_status;
  std::string last_error_line;  // the last line of the file err, where the line writes one
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StandardStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreamTest, TheInstallIsRecordedWhateverTheStreamsDid) {
  const StreamCase& c = GetParam();
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  if (c.gated) sandbox.addGateRule("dnf -y -v install htop");
  Process process(bashScript(host, c.line));
  if (c.gated) {
    // The reader has closed its end before the install ends, so every line after it meets a
    // pipe without a reader.
    for (int i = 0; i < 200 && !sandbox.exists("gone"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sandbox.exists("gone"));
    ASSERT_TRUE(sandbox.releaseGate(60s));
  }
  ProcessResult result = host.finish(process);

  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(sandbox.readFile("rc"), std::to_string(c.exit_status) + "\n");
  const std::string status = sandbox.readFile("status.yaml").value_or("");
  EXPECT_THAT(status, HasSubstr("install: true"));
  EXPECT_THAT(sandbox.calls(),
              ::testing::Contains(std::vector<std::string>{"dnf", "-y", "-v", "install", "htop"}));
  // Nothing but the holder's process id went into the lock file: no stream landed in it.
  const std::string lock = sandbox.readFile("status.yaml.lock").value_or("");
  EXPECT_TRUE(!lock.empty() && lock.back() == '\n' &&
              lock.find_first_not_of("0123456789") == lock.size() - 1)
      << lock;
  if (!c.last_error_line.empty()) {
    std::vector<std::string> lines = logMessages(sandbox.readFile("err").value_or(""));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_error_line);
  }
  if (sandbox.exists("out")) {
    nlohmann::json document = nlohmann::json::parse(sandbox.readFile("out").value_or(""));
    EXPECT_EQ(document["exit_status"], c.exit_status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StandardStreamTest,
    ::testing::Values(
        // The log's reader takes one line and goes: the run goes on and records.
        StreamCase{"LogReaderGoes",
                   "{ hp 2>&1; echo $? >rc; } | { head -1 >first; exec 0<&-; touch gone; }", true,
                   0, ""},
        // --json | true: the reader went before the document.
        StreamCase{"ReportReaderGoes",
                   "{ hp --json 2>err; echo $? >rc; } | { exec 0<&-; touch gone; }", true, 1,
                   "Error writing report: write standard output: broken pipe"},
        StreamCase{"StandardOutputClosed", "hp --json 2>err >&-; echo $? >rc", false, 1,
                   "Error writing report: write standard output: bad file descriptor"},
        StreamCase{"StandardOutputFull", "hp --json 2>err >/dev/full; echo $? >rc", false, 1,
                   "Error writing report: write standard output: no space left on device"},
        // The lock file must not take the number 2, where the log would land in it; the run
        // goes on and the report goes out whole.
        StreamCase{"StandardErrorClosed", "hp --json >out 2>&-; echo $? >rc", false, 0, ""}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// hostprep ignores SIGPIPE for itself; the tools it starts have it at its default, as from a
// shell. The stand-in for dnf writes its ignored signals (SigIgn, in hex) where the test reads
// them.
TEST(ToolSignalsTest, ToolsStartWithSigpipeAtItsDefault) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  sandbox.writeFile("bin/dnf",
                    "#!/bin/sh\n"
                    "while read -r key value; do\n"
                    "  if [ \"$key\" = SigIgn: ]; then echo \"$value\" >\"" +
                        sandbox.path("ignored") +
                        "\"; fi\n"
                        "done </proc/$$/status\n");
  ASSERT_EQ(::chmod(sandbox.path("bin/dnf").c_str(), 0755), 0);

  ProcessResult result =
      host.run(host.spec({"--install", "--config", "config.yaml", "--status", "status.yaml"}));

  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string ignored = sandbox.readFile("ignored").value_or("");
  ASSERT_FALSE(ignored.empty());
  const unsigned long long mask = std::stoull(ignored, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << ignored;
}

struct StreamPathCase {
  std::string name;
  std::string status;    // the status path
  std::string redirect;  // of the run's streams; the log goes to err unless it says otherwise
  std::string message;   // the one log line
};
void PrintTo(const StreamPathCase& c, std::ostream* os) { *os << c.name; }

class StatusOnAStandardStreamTest : public ::testing::TestWithParam<StreamPathCase> {};

// A status path that leads to one of the run's own streams is refused before anything is made:
// a pipe or the file that carries the report. The report still goes out, whole, and says so.
TEST_P(StatusOnAStandardStreamTest, IsRefusedAndTheReportStaysWhole) {
  const StreamPathCase& c = GetParam();
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");

  ProcessResult result = host.run(bashScript(
      host, "hp --json --status " + c.status + " " + c.redirect + "\necho ${PIPESTATUS[0]} >rc"));

  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(sandbox.readFile("rc"), "1\n");
  EXPECT_THAT(logMessages(sandbox.readFile("err").value_or("")), ElementsAre(c.message));
  nlohmann::json document = nlohmann::json::parse(sandbox.readFile("out").value_or(""));
  EXPECT_EQ(document["exit_status"], 1);
  EXPECT_EQ(document["error"], c.message);
  EXPECT_FALSE(sandbox.exists("out.lock"));
  EXPECT_TRUE(sandbox.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StatusOnAStandardStreamTest,
    ::testing::Values(
        StreamPathCase{"StandardOutputIntoAFile", "/dev/stdout", ">out 2>err",
                       "Error reading status file: open /dev/stdout: is standard output, where "
                       "the report goes"},
        StreamPathCase{"ItsDescriptorIntoAFile", "/proc/self/fd/1", ">out 2>err",
                       "Error reading status file: open /proc/self/fd/1: is standard output, "
                       "where the report goes"},
        StreamPathCase{"StandardOutputIntoAPipe", "/dev/stdout", "2>err | cat >out",
                       "Error reading status file: open /dev/stdout: is a named pipe, not a "
                       "regular file"},
        StreamPathCase{"StandardErrorIntoAPipe", "/dev/stderr", ">out 2> >(cat >err)",
                       "Error reading status file: open /dev/stderr: is a named pipe, not a "
                       "regular file"}),
    [](const ::testing::TestParamInfo<StreamPathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hostprep::testing
