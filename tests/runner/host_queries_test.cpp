/*
 * Checks the functions that ask a host about its state, from repositories and packages to units,
 * images and shutdown locks. The command builders are compared as whole argument vectors, and most
 * parsers are fed raw tool output directly. The query functions run against a FakeRunner that is
 * first loaded with answers for an exact program and argument list, then asked, then inspected for
 * what it was asked. Failures are compared by their full text, so a change of wording in an error
 * breaks these tests. The last test uses no fake: it hands the text of commandText to a real
 * /bin/sh and reads back the words the shell saw.
 */
#include "runner/host_queries.h"

#include <sys/wait.h>
#include <unistd.h>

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

// Both dnf generations run the program `dnf`; only the arguments tell them apart. The unit name "a
// b.service" has to stay a single argument, because the vector is not split at blanks again.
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
  // A row sets either `states` or `error`. Rows that succeed leave `error` at its empty default,
  // which the loop does not look at for them.
  struct Case {
    const char* name;
    PackageTools tools;
    const char* output;
    // There are two levels of optional here: the outer one is empty when parsing fails, while the
    // `disabled` set inside is nullopt when the tool has no such state. An empty `disabled` set
    // says something else, namely that dnf listed nothing as disabled.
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
      // ASSERT rather than EXPECT, since the lines below read through `states`, which holds no
      // value after an error.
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
  // The same command is registered four times, and the answers come back in the order they were
  // added: first a good list, then the three failures matched against `errors` below.
  runner.onQuery("dnf", args, CommandOutput{0, "repo id repo name status\nx X enabled\n"});
  // Empty output by itself would parse as a host without repositories, so the exit status has to
  // be checked before the text is read.
  runner.onQuery("dnf", args, CommandOutput{1, ""});
  runner.onQuery("dnf", args, CommandOutput{0, "x X on\n"});
  // The runner itself fails here, so there is no output. queryRepositories hands this error on
  // unchanged, without the command in front, unlike the two failures before it.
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
  // Four queries in all, one for each call of queryRepositories: a failed answer is not asked for
  // again. `runner.calls()` is a separate record, and it must stay empty.
  EXPECT_EQ(runner.queries(), std::vector<QueryCall>(4, QueryCall{"dnf", args}));
  EXPECT_THAT(runner.calls(), ::testing::IsEmpty());
}

// An answer as bootc gives it on a host booted from an image, staged update and rollback beside.
constexpr char kBootedStatus[] = R"({"apiVersion":"org.containers.bootc/v1","kind":"BootcHost",
"metadata":{"name":"host"},"spec":{"image":{"image":"quay.io/example/os:42","transport":"registry"}},
"status":{"staged":null,"booted":{"image":{"image":{"image":"quay.io/example/os:42",
"transport":"registry"},"version":"42.1","imageDigest":"sha256:736b"},"incompatible":false,
"pinned":false},"rollback":null,"type":"bootcHost"}})";

// A null `booted` is a proper answer, meaning the host was not booted from an image, whereas a
// missing `booted` is an error. Mixing up the two would turn an unreadable answer into a "no".
TEST(HostQueriesTest, ReadsWhetherTheHostWasBootedFromAnImage) {
  struct Case {
    const char* label;
    std::string output;
    std::optional<BootedImage> expected;  // nullopt: an error
    std::string error = {};
  };
  // The reference sits at status.booted.image.image.image, which is "quay.io/example/os:42" in
  // kBootedStatus. If a step on that path is null, or the value at its end is the number 7, the
  // host still counts as booted and only the reference stays empty. JSON that breaks off or has
  // text after it is refused as a whole.
  const Case cases[] = {
      {"booted", kBootedStatus, BootedImage{true, "quay.io/example/os:42"}},
      {"not booted from an image", R"({"status":{"booted":null,"staged":null}})", BootedImage{}},
      {"booted, naming no image", R"({"status":{"booted":{"image":null}}})", BootedImage{true}},
      {"booted, the reference no text", R"({"status":{"booted":{"image":{"image":{"image":7}}}}})",
       BootedImage{true}},
      {"empty", "", std::nullopt, "the answer is not JSON"},
      {"a line of text", "bootc: stdout\n", std::nullopt, "the answer is not JSON"},
      {"cut short", R"({"status":{"booted":{)", std::nullopt, "the answer is not JSON"},
      {"text after the document", R"({"status":{"booted":null}} more)", std::nullopt,
       "the answer is not JSON"},
      {"a list", "[]", std::nullopt, "the answer has no status object"},
      {"no status", R"({"spec":{}})", std::nullopt, "the answer has no status object"},
      {"status null", R"({"status":null})", std::nullopt, "the answer has no status object"},
      {"no booted", R"({"status":{"staged":null}})", std::nullopt,
       "the answer has no status.booted"},
      {"booted a word", R"({"status":{"booted":"yes"}})", std::nullopt,
       "status.booted is neither an object nor null"},
  };
  for (const Case& c : cases) {
    Result<BootedImage> parsed = parseBootcStatus(c.output);
    if (c.expected) {
      // The label is streamed into each check by hand, because this loop sets no SCOPED_TRACE to
      // name the failing row.
      ASSERT_TRUE(parsed.ok()) << c.label << ": " << parsed.error().text;
      EXPECT_EQ(*parsed, *c.expected) << c.label;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.label;
      EXPECT_EQ(parsed.error().text, c.error) << c.label;
    }
  }
}

TEST(HostQueriesTest, AsksBootcThroughTheRunnerAndNamesItInErrors) {
  FakeRunner runner;
  const std::vector<std::string> args = {"status", "--format=json"};
  EXPECT_EQ(bootcStatusCommand(), (Command{"bootc", args}));
  runner.onQuery("bootc", args, CommandOutput{0, kBootedStatus});
  // The third field is what the tool wrote to stderr. It does not show up in the expected error,
  // which gives only the command and the exit status.
  runner.onQuery("bootc", args, CommandOutput{1, "", "error: not an ostree system"});
  // Exit status 0 with valid JSON is not enough: "{}" lacks the status object, and the parser's
  // message comes back with the command put in front.
  runner.onQuery("bootc", args, CommandOutput{0, "{}"});
  runner.onQuery("bootc", args, Error{"signal: killed"});

  Result<BootedImage> booted = queryBootedImage(runner);
  ASSERT_TRUE(booted.ok()) << booted.error().text;
  EXPECT_EQ(booted->image, "quay.io/example/os:42");
  // The order matches the answers registered above. All three carry the command, even the runner's
  // own "signal: killed", which the repository query passes on bare.
  const char* errors[] = {
      "bootc status --format=json: exit status 1",
      "bootc status --format=json: the answer has no status object",
      "bootc status --format=json: signal: killed",
  };
  for (const char* error : errors) {
    Result<BootedImage> failed = queryBootedImage(runner);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, error);
  }
  EXPECT_EQ(runner.queries(), std::vector<QueryCall>(4, QueryCall{"bootc", args}));
  EXPECT_THAT(runner.calls(), ::testing::IsEmpty());
}

// logind's answers through busctl: nothing held, a blocking and a delaying lock beside one that
// does not touch the shutdown, and what cannot be read or was not answered.
TEST(HostQueriesTest, ReadsTheShutdownInhibitorsThatLogindHolds) {
  // Built once and used three times: to register the answer, to check what was asked, and to form
  // the prefix of the expected errors.
  const Command command = inhibitorsCommand();
  // `error` decides how a row is read: nullptr means success and `held` is compared, otherwise
  // `held` is ignored. `answer` is a Result so that a row can also stand for a command that could
  // not be run.
  struct Case {
    const char* label;
    Result<CommandOutput> answer;
    std::vector<ShutdownInhibitor> held;
    const char* error = nullptr;
  };
  const std::string asked = commandText(command);
  // The raw strings use the delimiter `j` because the signature "a(ssssuu)" contains `)"`, which
  // would end a plain raw string. `data` wraps the list of records in one more list, so no
  // inhibitors is `[[]]`. Of the six fields, the second to fourth and the sixth become who, why,
  // mode and pid. The first is a colon-separated list: "idle:sleep:shutdown" is kept because it
  // includes shutdown, "sleep" alone is dropped. With a nonzero exit, only the first line of
  // stderr goes into the error.
  const Case cases[] = {
      {"none",
       CommandOutput{0, R"j({"type":"a(ssssuu)","data":[[]]})j"
                        "\n"},
       {}},
      {"block and delay, sleep alone left out",
       CommandOutput{0,
                     R"j({"type":"a(ssssuu)","data":[[)j"
                     R"j(["shutdown","backup job","copying \"/srv\"","block",0,4242],)j"
                     R"j(["sleep","NetworkManager","turn off networks","delay",0,812],)j"
                     R"j(["idle:sleep:shutdown","ModemManager","reset modems","delay",0,77]]]})j"},
       {{.who = "backup job", .why = "copying \"/srv\"", .mode = "block", .pid = 4242},
        {.who = "ModemManager", .why = "reset modems", .mode = "delay", .pid = 77}}},
      {"not JSON", CommandOutput{0, "WHO UID USER PID\n"}, {}, "the answer is not JSON"},
      {"no list",
       CommandOutput{0, R"j({"type":"s","data":["x"]})j"},
       {},
       "the answer holds no list of inhibitors"},
      {"short record",
       CommandOutput{0, R"j({"type":"a(ssssuu)","data":[[["shutdown","w"]]]})j"},
       {},
       R"j(an inhibitor is not a record of six fields: ["shutdown","w"])j"},
      {"no bus",
       CommandOutput{1, "", "Failed to connect to bus: No such file or directory\nmore\n"},
       {},
       "exit status 1 (Failed to connect to bus: No such file or directory)"},
      {"no busctl",
       Error{"exec: \"busctl\": executable file not found in $PATH"},
       {},
       "exec: \"busctl\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    // A fresh runner for each row keeps the recorded queries apart, so the check below can demand
    // exactly one.
    FakeRunner runner;
    runner.onQuery(command.program, command.args, c.answer);
    Result<std::vector<ShutdownInhibitor>> held = queryShutdownInhibitors(runner);
    // Checked before the result is looked at, so it holds for failing rows too: one query, no
    // second attempt.
    EXPECT_EQ(runner.queries(), (std::vector<QueryCall>{QueryCall{command.program, command.args}}))
        << c.label;
    EXPECT_THAT(runner.calls(), ::testing::IsEmpty()) << c.label;
    if (c.error == nullptr) {
      ASSERT_TRUE(held.ok()) << c.label << ": " << held.error().text;
      EXPECT_EQ(*held, c.held) << c.label;
    } else {
      ASSERT_FALSE(held.ok()) << c.label;
      // The prefix applies to all failures here, whether they come from the runner, the exit
      // status or the parser.
      EXPECT_EQ(held.error().text, asked + ": " + c.error) << c.label;
    }
  }
  // Spells the command out literally. The checks above take both the command and the prefix from
  // inhibitorsCommand, so they would still pass if it built the wrong vector.
  EXPECT_EQ(asked,
            "busctl --json=short call org.freedesktop.login1 /org/freedesktop/login1 "
            "org.freedesktop.login1.Manager ListInhibitors");
}

// The package list hostprep compares before and after package work, and the staged deployment of
// an ostree host; what cannot be read is an error that says so, never an empty answer.
TEST(HostQueriesTest, ReadsThePackageListAndTheStagedDeployment) {
  // Each line has five fields. "(none)" in the second becomes an empty string, while shim keeps
  // its "1". The blank line between the two packages is skipped, and the result is a set, so the
  // order of lines does not matter.
  Result<std::set<InstalledPackage>> listed =
      parseInstalledPackages("glibc (none) 2.39 5.fc40 x86_64\n\nshim 1 15.8 3 x86_64\n");
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  EXPECT_EQ(*listed, (std::set<InstalledPackage>{{"glibc", "", "2.39", "5.fc40", "x86_64"},
                                                 {"shim", "1", "15.8", "3", "x86_64"}}));
  // A line with two fields instead of five fails the whole list. Dropping it quietly would make a
  // package seem to be missing.
  Result<std::set<InstalledPackage>> torn = parseInstalledPackages("glibc 2.39\n");
  ASSERT_FALSE(torn.ok());
  EXPECT_EQ(torn.error().text, "unexpected line 1 in the package list: \"glibc 2.39\"");

  FakeRunner runner;
  const Command command = installedPackagesCommand();
  runner.onQuery(command.program, command.args, CommandOutput{1, "", "error: rpmdb open failed"});
  Result<std::set<InstalledPackage>> failed = queryInstalledPackages(runner);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, commandText(command) + ": exit status 1");

  // The first deployment decides: if it is not booted, it is staged. `checksum` is that of the
  // first deployment in either case, so "ab12" booted from "ef56" is staged, while with "cd34"
  // booted and first both checksums are "cd34". A deployment listed after the booted one, such as
  // "0a", does not count as staged.
  struct Case {
    const char* label;
    const char* output;
    bool staged;
    const char* checksum;
    const char* booted;  // the booted deployment's checksum
    const char* error;
  } cases[] = {
      {"staged",
       R"j({"deployments":[{"booted":false,"checksum":"ab12"},{"booted":true,"checksum":"ef56"}]})j",
       true, "ab12", "ef56", nullptr},
      {"staged, the booted one unnamed",
       R"j({"deployments":[{"booted":false,"checksum":"ab12"},{"booted":true}]})j", true, "ab12",
       "", nullptr},
      {"booted first, a rollback after it",
       R"j({"deployments":[{"booted":true,"checksum":"cd34"},{"booted":false,"checksum":"0a"}]})j",
       false, "cd34", "cd34", nullptr},
      {"not JSON", "State: idle", false, "", "", "the answer is not JSON"},
      {"no deployments", R"j({"deployments":[]})j", false, "", "",
       "the answer lists no deployments"},
      {"booted not told", R"j({"deployments":[{"checksum":"ab12"}]})j", false, "", "",
       "the first deployment does not say whether it is booted"},
  };
  for (const Case& c : cases) {
    Result<StagedDeployment> staged = parseOstreeStatus(c.output);
    if (c.error == nullptr) {
      ASSERT_TRUE(staged.ok()) << c.label << ": " << staged.error().text;
      EXPECT_EQ(staged->staged, c.staged) << c.label;
      EXPECT_EQ(staged->checksum, c.checksum) << c.label;
      // A booted deployment without a checksum leaves this empty and is no error, as the second
      // row shows.
      EXPECT_EQ(staged->booted_checksum, c.booted) << c.label;
    } else {
      ASSERT_FALSE(staged.ok()) << c.label;
      EXPECT_EQ(staged.error().text, c.error) << c.label;
    }
  }
}

TEST(HostQueriesTest, ReadsUnitStatesFromTheOutputNotTheExitStatus) {
  struct Case {
    CommandOutput output;
    UnitState state;
  };
  // "disabled" and "masked" come with exit status 1 although they are real answers, so the status
  // cannot be taken as failure. The whole word has to match: "enabled extra" is kOther, not
  // kEnabled. The -runtime forms count as their plain ones.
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
    // The same text is parsed directly and then through queryUnitState. Both must give the same
    // state, whatever exit status the row carries.
    EXPECT_EQ(parseUnitState(c.output.out), c.state);
    FakeRunner runner;
    runner.onQuery("systemctl", {"is-enabled", "web.service"}, c.output);
    Result<UnitState> state = queryUnitState(runner, "web.service");
    ASSERT_TRUE(state.ok()) << state.error().text;
    EXPECT_EQ(*state, c.state);
  }
  // The one failure queryUnitState reports here is a command that could not be run at all; its
  // error arrives without a prefix.
  FakeRunner missing;
  missing.onQuery("systemctl", {"is-enabled", "web.service"},
                  Error{"exec: \"systemctl\": executable file not found in $PATH"});
  Result<UnitState> failed = queryUnitState(missing, "web.service");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "exec: \"systemctl\": executable file not found in $PATH");
}

// "Not there" is said only when the tool says so; a tool that fails for another reason (an
// engine it cannot reach, a package database it cannot open) answers nothing.
TEST(HostQueriesTest, TellsAbsentOnlyWhenTheToolSaysSo) {
  struct Case {
    const char* label;
    Result<CommandOutput> answer;
    std::optional<bool> present;  // nullopt for an error
    std::string error = {};
  };
  // The prefix as commandText writes it: the image name contains a blank and is therefore quoted.
  const std::string inspect = "docker image inspect 'my image'";
  // The exit status cannot tell these apart: docker gives 1 both for a missing image and for an
  // engine it cannot reach, and podman gives 125 for a missing image. The message on stderr has to
  // decide.
  const Case image_cases[] = {
      {"held", CommandOutput{0, "[{\"Id\": \"sha256:00\"}]\n", ""}, true},
      {"docker", CommandOutput{1, "[]\n", "Error response from daemon: No such image: my image\n"},
       false},
      {"podman", CommandOutput{125, "[]\n", "Error: my image: image not known\n"}, false},
      {"engine gone",
       CommandOutput{1, "",
                     "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n"},
       std::nullopt, inspect + ": exit status 1"},
      {"client ended", Error{"signal: terminated"}, std::nullopt, "signal: terminated"},
  };
  for (const Case& c : image_cases) {
    SCOPED_TRACE(c.label);
    FakeRunner runner;
    runner.onQuery("docker", {"image", "inspect", "my image"}, c.answer);
    Result<bool> answer = queryImagePresent(runner, "my image");
    ASSERT_EQ(answer.ok(), c.present.has_value()) << (answer ? "" : answer.error().text);
    // This asks whether there is an answer at all, not whether the answer is yes; the bool itself
    // is read with `*answer`. A Result holding false still takes this branch.
    if (answer) {
      EXPECT_EQ(*answer, *c.present);
    } else {
      EXPECT_EQ(answer.error().text, c.error);
    }
  }

  // rpm says "not installed" on stdout, and the name in that line must be the one asked for.
  // "package tmux-x is not installed" therefore does not answer for tmux and stays an error.
  const Case package_cases[] = {
      {"installed", CommandOutput{0, "tmux-3.3a-1.fc38.x86_64\n", ""}, true},
      {"not installed", CommandOutput{1, "package tmux is not installed\n", ""}, false},
      {"no database",
       CommandOutput{1, "", "error: cannot open Packages index using db5 - Permission denied\n"},
       std::nullopt, "rpm -q tmux: exit status 1"},
      {"another package's answer", CommandOutput{1, "package tmux-x is not installed\n", ""},
       std::nullopt, "rpm -q tmux: exit status 1"},
      {"no rpm", Error{"exec: \"rpm\": executable file not found in $PATH"}, std::nullopt,
       "exec: \"rpm\": executable file not found in $PATH"},
  };
  for (const Case& c : package_cases) {
    SCOPED_TRACE(c.label);
    FakeRunner runner;
    runner.onQuery("rpm", {"-q", "tmux"}, c.answer);
    Result<bool> answer = queryPackageInstalled(runner, "tmux");
    ASSERT_EQ(answer.ok(), c.present.has_value()) << (answer ? "" : answer.error().text);
    if (answer) {
      EXPECT_EQ(*answer, *c.present);
    } else {
      EXPECT_EQ(answer.error().text, c.error);
    }
  }
}

// Pasted into a POSIX shell, the text runs this very argument vector.
TEST(HostQueriesTest, CommandTextReadsBackAsTheSameArgumentVector) {
  // The arguments cover what a shell would otherwise act on: substitution, globs, tilde, comments,
  // separators, both kinds of quotes, a newline and the empty word.
  const std::vector<Command> commands = {
      {"docker", {"pull", "registry.example/app:1.0"}},
      {"docker", {"pull", "$(touch pwned) it's \"quoted\""}},
      {"dnf",
       {"-y", "-v", "install", "a b", "", "`id`", "x;y|z&", "~root", "*", "back\\slash", "'", "''",
        "line\nbreak", "#hash", "!bang", "{a,b}"}},
  };
  for (const Command& command : commands) {
    const std::string text = commandText(command);
    SCOPED_TRACE(text);
    // The program is a function that prints each word it was given, NUL-terminated.
    const std::string script = command.program + "() { printf '%s\\0' \"$@\"; }\n" + text + "\n";
    std::string argv;
    {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child sends its stdout into the pipe and becomes the shell. If exec fails it leaves
      // through _exit, so that it does not run the test program's exit handlers, and the 127 shows
      // up in the status check.
      if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(fds[1]);
      char buffer[4096];
      // read returns 0 only when no write end is open any more, which is why the parent closes its
      // own copy first. Draining the pipe before waitpid also keeps a child with much output from
      // blocking on a full pipe.
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        // The length is passed along because the data contains NUL bytes, at which a plain C
        // string would end.
        argv.append(buffer, static_cast<size_t>(n));
      }
      ::close(fds[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_EQ(status, 0);
    }
    std::string expected;
    // Mirrors the printf format: an empty argument adds a lone NUL, so a lost or merged word
    // changes the result.
    for (const std::string& arg : command.args) expected += arg + '\0';
    EXPECT_EQ(argv, expected);
  }
  EXPECT_EQ(commandText({"docker", {"pull", "$(touch x)"}}), "docker pull '$(touch x)'");
  // A single quote cannot be escaped inside single quotes, so the text closes them, adds \' and
  // opens them again. The empty argument needs '' or it would vanish.
  EXPECT_EQ(commandText({"dnf", {"it's", ""}}), "dnf 'it'\\''s' ''");
}

}  // namespace
}  // namespace hostprep
