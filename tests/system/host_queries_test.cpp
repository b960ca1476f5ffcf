// The read-only host queries against the real tools in a scripts/real-sandbox host: each answer
// is checked against a state the test reads from the sandbox's description and then changes
// with the tools' own writing forms, so a query form or parser that reads the wrong thing, or
// always the same thing, fails here.

#include "runner/host_queries.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/command_runner.h"
#include "system/real_host.h"

namespace hostprep::testing {
namespace {

using Names = std::set<std::string>;

// Runs the queries inside the sandbox, in the C locale as ProcessRunner does.
class InsideRunner : public CommandRunner {
 public:
  using Inside = std::function<ProcessResult(const std::vector<std::string>&)>;
  explicit InsideRunner(Inside inside) : inside_(std::move(inside)) {}

  // Built on query(): the output is dropped and a non-zero exit status becomes an Error, so "exit
  // status 1" is what a caller sees of a failed tool. The unnamed flag has no effect here.
  Status run(const std::string& program, const std::vector<std::string>& args, bool) override {
    Result<CommandOutput> output = query(program, args);
    if (!output.ok()) return output.error();
    if (output->exit_status != 0)
      return Error{"exit status " + std::to_string(output->exit_status)};
    return {};
  }

  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override {
    // The locale has to travel in the command itself, because inside_ takes a command and no
    // environment. Program "rpm" with argument "-qa" thus becomes env LC_ALL=C rpm -qa.
    std::vector<std::string> command = {"env", "LC_ALL=C", program};
    command.insert(command.end(), args.begin(), args.end());
    ProcessResult result = inside_(command);
    // Only a negative status, meaning the process did not exit by itself with a code, is an Error
    // here. A non-zero code is still a successful Result carrying that code and both streams, so a
    // query can read its answer from them.
    if (result.exit_status < 0) return Error{"ended without an exit status"};
    return CommandOutput{result.exit_status, result.out, result.err};
  }

 private:
  Inside inside_;
};

// The default constructor leaves the choice of base to the sandbox script; the other one lets a
// derived fixture name a base and inherit the runner and apply().
class HostQueriesSystemTest : public RealHostTest {
 protected:
  HostQueriesSystemTest() = default;
  explicit HostQueriesSystemTest(std::string base) : RealHostTest(std::move(base)) {}

  // The lambda is built with the fixture, before SetUp() has started the sandbox. It calls
  // inside() only when a query runs, so the runner is usable from the test body on, with
  // inside()'s default timeout.
  InsideRunner runner{[this](const std::vector<std::string>& command) { return inside(command); }};

  // Runs a change straight through inside(), not through the runner under test. ASSERT_EQ leaves
  // only this function: after a failed command the test is marked as failed but its next lines
  // still run.
  void apply(const Command& command) {
    std::vector<std::string> argv = {command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    ProcessResult result = inside(argv);
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }
};

TEST_F(HostQueriesSystemTest, Dnf4RepositoriesFollowTheirSwitches) {
  Result<RepositoryStates> before = queryRepositories(runner, PackageTools::kDnf);
  ASSERT_TRUE(before.ok()) << before.error().text;
  EXPECT_EQ(before->enabled, (Names{"sample-base", "sample-extras"}));
  EXPECT_EQ(before->disabled, (Names{"sample-updates"}));

  // The two switches go opposite ways while sample-base is left alone. Each changed name must
  // therefore move from one set to the other, and the whole-set comparisons also catch a name that
  // is lost or listed twice over both sets.
  apply(enableRepositoryCommand(PackageTools::kDnf, "sample-updates"));
  apply(disableRepositoryCommand(PackageTools::kDnf, "sample-extras"));
  Result<RepositoryStates> after = queryRepositories(runner, PackageTools::kDnf);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after->enabled, (Names{"sample-base", "sample-updates"}));
  EXPECT_EQ(after->disabled, (Names{"sample-extras"}));
}

TEST_F(HostQueriesSystemTest, OstreeRemotesFollowAddAndDelete) {
  Result<RepositoryStates> before = queryRepositories(runner, PackageTools::kOstree);
  ASSERT_TRUE(before.ok()) << before.error().text;
  EXPECT_EQ(before->enabled, (Names{"sample-old"}));
  // No value at all, which differs from an empty set: for ostree the query reports no disabled
  // repositories.
  EXPECT_EQ(before->disabled, std::nullopt);

  // Written out by hand because ostree demands an address with a new remote, which the program's
  // own enable command does not give. The removal below does use the program's command.
  apply({"ostree", {"remote", "add", "--no-gpg-verify", "sample-new", "file:///srv/none"}});
  apply(disableRepositoryCommand(PackageTools::kOstree, "sample-old"));
  Result<RepositoryStates> after = queryRepositories(runner, PackageTools::kOstree);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after->enabled, (Names{"sample-new"}));
}

TEST_F(HostQueriesSystemTest, UnitStatesFollowEnableDisableAndMask) {
  struct Case {
    const char* unit;
    UnitState state;
  };
  // The trace names the unit in a failure message. A failed ASSERT_TRUE ends this lambda, skipping
  // its remaining cases, but not the test that called it.
  auto expectStates = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.unit);
      Result<UnitState> state = queryUnitState(runner, c.unit);
      ASSERT_TRUE(state.ok()) << state.error().text;
      EXPECT_EQ(*state, c.state);
    }
  };
  // sample-print.service starts as disabled, so the kMasked expected later can only come from the
  // mask command. The last unit covers the fallback, a state that is none of the named ones.
  expectStates({{"sample-cron.service", UnitState::kEnabled},
                {"sample-web.service", UnitState::kDisabled},
                {"sample-print.service", UnitState::kDisabled},
                {"sample-nothing.service", UnitState::kOther}});
  // None of these commands has --now: they change only unit symlinks, which works without a
  // running systemd.
  apply({"systemctl", {"enable", "sample-web.service"}});
  apply({"systemctl", {"disable", "sample-cron.service"}});
  apply({"systemctl", {"mask", "sample-print.service"}});
  expectStates({{"sample-cron.service", UnitState::kDisabled},
                {"sample-web.service", UnitState::kEnabled},
                {"sample-print.service", UnitState::kMasked}});
}

TEST_F(HostQueriesSystemTest, PackagesAreAskedOfRpm) {
  // One name that is installed from the start and one that is not, so a constant answer fails one
  // of the two checks.
  EXPECT_TRUE(isPackageInstalled(runner, "sample-tmux"));
  EXPECT_FALSE(isPackageInstalled(runner, "sample-jq"));
}

TEST_F(HostQueriesSystemTest, ImagesAreThoseTheEngineHasPulled) {
  const std::string pulled = "registry.example.org/tools/toolbox";
  auto expectPresent = [&](const std::vector<std::pair<std::string, bool>>& cases) {
    for (const auto& [image, present] : cases) {
      SCOPED_TRACE(image);
      Result<bool> answer = queryImagePresent(runner, image);
      ASSERT_TRUE(answer.ok()) << answer.error().text;
      EXPECT_EQ(*answer, present);
    }
  };
  // Both spellings must be absent first, otherwise the presence checked after the pull would prove
  // nothing.
  expectPresent({{pulled, false}, {pulled + ":latest", false}});
  apply({"docker", {"pull", pulled}});
  // The client sends the reference as written: the engine must know latest both ways, and an
  // answer that looked only at the name would show in another tag or another name.
  expectPresent({{pulled, true},
                 {pulled + ":latest", true},
                 {pulled + ":1.0", false},
                 {"registry.example.org/tools/other", false}});
}

class Dnf5HostQueriesTest : public HostQueriesSystemTest {
 protected:
  // The name reaches the sandbox script as its --base argument when SetUp() starts the host.
  Dnf5HostQueriesTest() : HostQueriesSystemTest("dnf5") {}
};

TEST_F(Dnf5HostQueriesTest, Dnf5RepositoriesFollowTheirSwitches) {
  Result<RepositoryStates> before = queryRepositories(runner, PackageTools::kDnf5);
  ASSERT_TRUE(before.ok()) << before.error().text;
  EXPECT_EQ(before->enabled, (Names{"sample-base", "sample-extras"}));
  EXPECT_EQ(before->disabled, (Names{"sample-updates"}));

  // Same starting sets and same switches as in the dnf 4 test; only the PackageTools value
  // differs, which selects the forms for both the commands and the query.
  apply(enableRepositoryCommand(PackageTools::kDnf5, "sample-updates"));
  apply(disableRepositoryCommand(PackageTools::kDnf5, "sample-extras"));
  Result<RepositoryStates> after = queryRepositories(runner, PackageTools::kDnf5);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after->enabled, (Names{"sample-base", "sample-updates"}));
  EXPECT_EQ(after->disabled, (Names{"sample-extras"}));
}

}  // namespace
}  // namespace hostprep::testing
