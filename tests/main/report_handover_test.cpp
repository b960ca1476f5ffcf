// The --json document of a run that hands the reboot over is out on standard output before
// systemctl reboot is called: the shutdown that systemctl starts may end the process before it
// returns. (The wait is minutes at the least, so this runs in-process with a sleep that returns
// at once; standard output is this process's, put in a file meanwhile.)

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/run.h"
#include "support/fake_runner.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace hostprep {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads, when systemctl reboot is called, what standard output holds so far.
class RebootWatchingRunner : public testing::FakeRunner {
 public:
  explicit RebootWatchingRunner(const std::string& stdout_path) : stdout_path_(stdout_path) {}

  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override {
    if (program == "systemctl" && args == std::vector<std::string>{"reboot"}) {
      at_reboot_ = testing::readFile(stdout_path_);
    }
    return FakeRunner::run(program, args, verbose);
  }

  const std::string& atReboot() const { return at_reboot_; }

 private:
  const std::string& stdout_path_;
  std::string at_reboot_ = "(systemctl reboot was not called)";
};

class ReportHandoverTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    stdout_path_ = path("stdout");
    output_ = stdout_path_;
  }

  // Runs hostprep with `args` and the reboot answered with `reboot`; returns its exit status.
  // Standard output goes to a file for the length of the run.
  int runWith(std::vector<std::string> args, Status reboot) {
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onCall("systemctl", {"reboot"}, reboot);
    testing::writeFile(path("hostprep.yaml"), "rpm_packages:\n  install: [htop]\n");
    args.insert(args.begin(), "hostprep");
    Host host{runner_, [](const std::string&) { return Status{}; },
              [](std::chrono::seconds) { return 0; },
              [this]() -> Result<std::string> { return dir_; },
              [](bool) { return PackageTools::kDnf; }};
    int saved = ::dup(STDOUT_FILENO);
    int file = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    int status = run(args, host);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return status;
  }

  std::string stdout_path_;
  std::string output_;  // what standard output is opened on: stdout_path_ unless a test says
  RebootWatchingRunner runner_{stdout_path_};
  testing::LogCapture log_;
};

TEST_F(ReportHandoverTest, TheDocumentIsOutBeforeSystemctlRebootIsCalled) {
  EXPECT_EQ(runWith({"--install", "--reboot", "1", "--json"}, Status{}), 0);

  const std::string document = testing::readFile(stdout_path_);
  EXPECT_EQ(runner_.atReboot(), document) << "written whole before the reboot, nothing after";
  EXPECT_THAT(document, HasSubstr(R"("exit_status":0,"state":"rebooting")"));
  EXPECT_THAT(document, HasSubstr(R"("decision":"handed-over")"));
  EXPECT_THAT(testing::readFile(path("hostprep-status.yaml")), HasSubstr("rebooted: true"));
}

// The document told what the run knew when it handed the reboot over; a refusal that follows is
// told by the log and the exit status, and no second document follows.
TEST_F(ReportHandoverTest, ARefusedRebootAddsNoSecondDocument) {
  EXPECT_EQ(runWith({"--install", "--reboot", "1", "--json"}, testing::notInstalled()), 1);

  const std::string document = testing::readFile(stdout_path_);
  EXPECT_EQ(runner_.atReboot(), document);
  EXPECT_THAT(document, HasSubstr(R"("decision":"handed-over")"));
  EXPECT_THAT(testing::readFile(path("hostprep-status.yaml")), Not(HasSubstr("rebooted: true")));
}

// A document that cannot go out holds the reboot back: nothing is handed over, neither to
// systemctl nor to a caller that reboots on the exit status, and the record is taken back.
TEST_F(ReportHandoverTest, ADocumentThatCannotBeWrittenHoldsTheRebootBack) {
  output_ = "/dev/full";
  for (bool by_caller : {false, true}) {
    SCOPED_TRACE(by_caller ? "--reboot-by-caller" : "systemctl");
    log_.clear();
    std::vector<std::string> args = {"--install", "--reboot", "1", "--json"};
    if (by_caller) args.push_back("--reboot-by-caller");

    EXPECT_EQ(runWith(args, Status{}), 1);

    EXPECT_EQ(runner_.atReboot(), "(systemctl reboot was not called)");
    EXPECT_THAT(testing::readFile(path("hostprep-status.yaml")), HasSubstr("rebooted: false"));
    EXPECT_THAT(testing::readFile(path("hostprep-status.yaml")), HasSubstr("install: true"));
    const std::vector<std::string>& lines = log_.messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                ::testing::ElementsAre(
                    "Error writing report: write standard output: no space left on device",
                    "Reboot not done: the status file records the system as not rebooted."));
  }
}

}  // namespace
}  // namespace hostprep
