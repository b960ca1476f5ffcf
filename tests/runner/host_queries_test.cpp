#include "runner/host_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_runner.h"

namespace hostprep {
namespace {

using ::testing::ElementsAre;
using testing::FakeRunner;
using testing::QueryCall;

using Names = std::set<std::string>;

TEST(HostQueriesTest, ListsRepositoriesWithEachToolsReadOnlyForm) {
  EXPECT_EQ(listRepositoriesCommand(PackageTools::kDnf),
            (Command{"dnf", {"-q", "repolist", "--all"}}));
  EXPECT_EQ(listRepositoriesCommand(PackageTools::kDnf5),
            (Command{"dnf", {"repo", "list", "--all"}}));
  EXPECT_EQ(listRepositoriesCommand(PackageTools::kOstree),
            (Command{"ostree", {"remote", "list"}}));
  EXPECT_EQ(unitStateCommand("a b.service"), (Command{"systemctl", {"is-enabled", "a b.service"}}));
  EXPECT_EQ(imagePresentCommand("registry.example.org/tools/jq:latest"),
            (Command{"docker", {"image", "inspect", "registry.example.org/tools/jq:latest"}}));
}

TEST(HostQueriesTest, ParsesRepositoryLists) {
  struct Case {
    const char* name;
    PackageTools tools;
    const char* output;
    std::optional<RepositoryStates> states;  // nullopt for an error
    const char* error = "";
  };
  const Case cases[] = {
      {"dnf 4, a name cut short to fit", PackageTools::kDnf,
       "repo id                                               repo name         status\n"
       "a-very-long-repository-identifier-that-goes-on-and-on A very long repos enabled\n"
       "sample-base                                           Sample base       enabled\n"
       "sample-updates                                        Sample updates    disabled\n",
       RepositoryStates{
           Names{"a-very-long-repository-identifier-that-goes-on-and-on", "sample-base"},
           Names{"sample-updates"}}},
      {"dnf5", PackageTools::kDnf5,
       "repo id        repo name      status\n"
       "sample-base    Sample base    enabled\n"
       "sample-extras  Sample extras  disabled\n",
       RepositoryStates{Names{"sample-base"}, Names{"sample-extras"}}},
      {"no repositories", PackageTools::kDnf, "", RepositoryStates{Names{}, Names{}}},
      {"ostree remotes, no disabled state", PackageTools::kOstree, "sample-old\nfedora\n\n",
       RepositoryStates{Names{"fedora", "sample-old"}, std::nullopt}},
      {"no remotes", PackageTools::kOstree, "", RepositoryStates{Names{}, std::nullopt}},
      {"a state the parser does not know", PackageTools::kDnf,
       "repo id  repo name  status\nsample-base  Sample base  aktiviert\n", std::nullopt,
       "unexpected line 2 in the repository list: \"sample-base  Sample base  aktiviert\""},
      {"an id alone", PackageTools::kDnf5, "sample-base\n", std::nullopt,
       "unexpected line 1 in the repository list: \"sample-base\""},
      {"a remote with more than a name", PackageTools::kOstree, "sample-old file:///srv/repo\n",
       std::nullopt, "unexpected line 1 in the repository list: \"sample-old file:///srv/repo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RepositoryStates> states = parseRepositoryList(c.tools, c.output);
    if (c.states) {
      ASSERT_TRUE(states.ok()) << states.error().text;
      EXPECT_EQ(states->enabled, c.states->enabled);
      EXPECT_EQ(states->disabled, c.states->disabled);
    } else {
      ASSERT_FALSE(states.ok());
      EXPECT_EQ(states.error().text, c.error);
    }
  }
}

TEST(HostQueriesTest, QueriesRepositoriesThroughTheRunner) {
  FakeRunner runner;
  const std::vector<std::string> args = {"repo", "list", "--all"};
  runner.onQuery("dnf", args, CommandOutput{0, "repo id repo name status\nx X enabled\n"});
  runner.onQuery("dnf", args, CommandOutput{1, ""});
  runner.onQuery("dnf", args, CommandOutput{0, "x X on\n"});
  runner.onQuery("dnf", args, Error{"signal: killed"});

  Result<RepositoryStates> listed = queryRepositories(runner, PackageTools::kDnf5);
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  EXPECT_EQ(listed->enabled, Names{"x"});
  const char* errors[] = {
      "dnf repo list --all: exit status 1",
      "dnf repo list --all: unexpected line 1 in the repository list: \"x X on\"",
      "signal: killed",
  };
  for (const char* error : errors) {
    Result<RepositoryStates> failed = queryRepositories(runner, PackageTools::kDnf5);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, error);
  }
  EXPECT_EQ(runner.queries(), std::vector<QueryCall>(4, QueryCall{"dnf", args}));
  EXPECT_THAT(runner.calls(), ::testing::IsEmpty());
}

TEST(HostQueriesTest, ReadsUnitStatesFromTheOutputNotTheExitStatus) {
  struct Case {
    CommandOutput output;
    UnitState state;
  };
  const Case cases[] = {
      {{0, "enabled\n"}, UnitState::kEnabled},
      {{0, "enabled-runtime\n"}, UnitState::kEnabled},
      {{1, "disabled\n"}, UnitState::kDisabled},
      {{1, "masked\n"}, UnitState::kMasked},
      {{1, "masked-runtime\n"}, UnitState::kMasked},
      {{0, "static\n"}, UnitState::kStatic},
      {{0, "indirect\n"}, UnitState::kOther},
      {{0, "alias\n"}, UnitState::kOther},
      {{1, "not-found\n"}, UnitState::kOther},
      {{1, ""}, UnitState::kOther},  // older systemctl: an unknown unit prints nothing there
      {{0, "enabled extra\n"}, UnitState::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.out);
    EXPECT_EQ(parseUnitState(c.output.out), c.state);
    FakeRunner runner;
    runner.onQuery("systemctl", {"is-enabled", "web.service"}, c.output);
    Result<UnitState> state = queryUnitState(runner, "web.service");
    ASSERT_TRUE(state.ok()) << state.error().text;
    EXPECT_EQ(*state, c.state);
  }
  FakeRunner missing;
  missing.onQuery("systemctl", {"is-enabled", "web.service"},
                  Error{"exec: \"systemctl\": executable file not found in $PATH"});
  Result<UnitState> failed = queryUnitState(missing, "web.service");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "exec: \"systemctl\": executable file not found in $PATH");
}

TEST(HostQueriesTest, TellsAnImageIsPresentByTheClientsExitStatus) {
  const std::vector<std::string> args = {"image", "inspect", "tools/jq"};
  FakeRunner runner;
  runner.onQuery("docker", args, CommandOutput{0, "[{\"Id\": \"sha256:00\"}]\n"});
  runner.onQuery("docker", args, CommandOutput{1, "[]\n"});
  runner.onQuery("docker", args, Error{"signal: terminated"});
  Result<bool> present = queryImagePresent(runner, "tools/jq");
  ASSERT_TRUE(present.ok()) << present.error().text;
  EXPECT_TRUE(*present);
  Result<bool> absent = queryImagePresent(runner, "tools/jq");
  ASSERT_TRUE(absent.ok()) << absent.error().text;
  EXPECT_FALSE(*absent);
  Result<bool> failed = queryImagePresent(runner, "tools/jq");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "signal: terminated");
}

}  // namespace
}  // namespace hostprep
