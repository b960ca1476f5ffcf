// --json against stand-in host tools: every run and preview writes one document on standard
// output that the report's schema accepts and that agrees with the exit status, the status file
// and the calls that reached the tools.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostprep_run.h"
#include "support/sandbox.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

constexpr char kSchema[] = HOSTPREP_TEST_SOURCE_DIR "/../docs/hostprep-report.schema.json";
constexpr char kValidator[] = HOSTPREP_TEST_SOURCE_DIR "/report/validate.py";

constexpr char kConfig[] = R"(variant: fedora
version: 1
rpm_repositories:
  add: [updates-testing]
rpm_packages:
  install: [htop, tmux, jq]
  uninstall: [nano]
systemd_units:
  enable: [sshd.service]
docker_images:
  pull: [registry.example/app:1.0]
)";

// What each slot of kConfig lists: its ledger entry once recorded.
const std::vector<LedgerEntry> kItems = {
    {"RpmRepositoriesAdd", {"updates-testing"}},
    {"RpmPackagesInstall", {"htop", "tmux", "jq"}},
    {"RpmPackagesUninstall", {"nano"}},
    {"SystemdUnitsEnable", {"sshd.service"}},
    {"DockerImagesPull", {"registry.example/app:1.0"}},
};

// "section.key" -> value of every flag in a status file's text.
std::map<std::string, bool> flagsOf(const std::string& text) {
  std::map<std::string, bool> flags;
  std::string section;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      section = line.substr(0, line.size() - 1);
    } else if (size_t colon = line.find(": "); line.rfind("    ", 0) == 0 && colon != line.npos) {
      std::string value = line.substr(colon + 2);
      if (value == "true" || value == "false") {
        flags[section + "." + line.substr(4, colon - 4)] = value == "true";
      }
    }
  }
  return flags;
}

// Calls that change the host: every call but the look-ups and read-only queries.
Calls changingCalls(const Calls& calls) {
  Calls changing;
  for (const auto& call : calls) {
    if (!readOnlyCall(call)) changing.push_back(call);
  }
  return changing;
}

const Json& slotOf(const Json& document, const std::string& status_key) {
  for (const Json& slot : document["slots"]) {
    if (slot["status_key"] == status_key) return slot;
  }
  static const Json kNone;
  ADD_FAILURE() << "no slot " << status_key;
  return kNone;
}

// name -> [result, error] of a slot's items.
std::map<std::string, std::vector<Json>> itemsOf(const Json& slot) {
  std::map<std::string, std::vector<Json>> items;
  for (const Json& item : slot["items"]) items[item["name"]] = {item["result"], item["error"]};
  return items;
}

class JsonReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.allowStandardOutput();
    sandbox_.setInstalled({"tmux", "nano"});
    sandbox_.writeFile("config.yaml", kConfig);
  }

  static std::vector<std::string> withFiles(std::vector<std::string> args) {
    for (const char* arg : {"--json", "--config", "config.yaml", "--status", "status.yaml"}) {
      args.push_back(arg);
    }
    return args;
  }

  // Runs hostprep and reads its document, after the checks that hold for every one: exactly one
  // document, which the schema accepts, with the process's exit status, and (when it lists the
  // slots) the status file's flags at the end; in a run its commands are the calls that changed
  // the host, in a preview none reached it.
  Json document(const ProcessResult& result) {
    EXPECT_FALSE(result.out.empty()) << result.err;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
    const std::string path = sandbox_.path("report-" + std::to_string(++documents_) + ".json");
    { std::ofstream(path, std::ios::binary) << result.out; }
    ProcessSpec validate;
    validate.program = "/usr/bin/python3";
    validate.args = {"python3", kValidator, kSchema, path};
    validate.env = {"PATH=/usr/bin:/bin"};
    validate.cwd = sandbox_.root();
    ProcessResult checked = Process(validate).finish(60s);
    EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err << result.out;
    Json doc = Json::parse(result.out, nullptr, false);
    if (doc.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << result.out;
      return {};
    }
    EXPECT_EQ(doc["exit_status"], result.exit_status);
    if (!doc["slots"].empty()) {
      std::map<std::string, bool> flags = flagsOf(sandbox_.readFile("status.yaml").value_or(""));
      const std::vector<const StatusKey*> slots = slotKeys();
      EXPECT_EQ(doc["slots"].size(), slots.size());
      for (size_t i = 0; i < std::min(slots.size(), doc["slots"].size()); ++i) {
        const Json& slot = doc["slots"][i];
        EXPECT_EQ(slot["status_key"], slots[i]->status_key);
        EXPECT_EQ(slot["recorded_after"].get<bool>(),
                  flags[std::string(slots[i]->section) + "." + std::string(slots[i]->key)])
            << slots[i]->status_key;
      }
    }
    Calls commands;
    for (const Json& slot : doc["slots"]) {
      for (const Json& command : slot["commands"]) {
        commands.push_back(command["argv"].get<std::vector<std::string>>());
      }
    }
    if (doc["mode"] == "run") {
      Calls changing = changingCalls(sandbox_.calls());
      if (doc["reboot"].value("handed_to", "") == "systemctl") changing.pop_back();
      EXPECT_THAT(commands, ElementsAreArray(changing));
    } else {
      EXPECT_THAT(changingCalls(sandbox_.calls()), IsEmpty());
    }
    return doc;
  }

  Json runJson(const std::vector<std::string>& args) {
    return document(host_.run(host_.spec(args)));
  }

  HostprepRun host_;
  Sandbox& sandbox_ = host_.sandbox();
  int documents_ = 0;
};

// What a run reports about each slot, the probe and the end, for the ways a run ends.
TEST_F(JsonReportTest, RunsReportHowTheyEnded) {
  StatusFlags rebooted_and_done = kEverySlotDone;
  rebooted_and_done.Rebooted = true;
  const std::string all_done = statusFileText("2026-01-01T00:00:00Z", rebooted_and_done, kItems);
  const struct {
    const char* why;
    std::string status;  // the status file before the run; empty for none
    std::vector<std::pair<int, std::string>> exit_rules;
    bool offline;
    std::vector<std::string> args;
    int exit_status;
    const char* state;
    Json install;  // the install slot's result, and its items' results and errors
    std::map<std::string, std::vector<Json>> install_items;
    const char* reboot;
  } cases[] = {
      {"a fresh host",
       "",
       {},
       false,
       {"--all"},
       0,
       "done",
       "done",
       {{"htop", {"done", nullptr}}, {"tmux", {"skipped", nullptr}}, {"jq", {"done", nullptr}}},
       "not-asked"},
      {"a partial failure holds the reboot back",
       "",
       {{1, "dnf -y -v install *"}},
       false,
       {"--all", "--reboot", "1"},
       3,
       "unfinished",
       "failed",
       {{"htop", {"failed", "exit status 1"}},
        {"tmux", {"skipped", nullptr}},
        {"jq", {"failed", "exit status 1"}}},
       "held-back"},
      {"offline", "", {}, true, {"--all"}, 3, "unfinished", "not-run", {}, "not-asked"},
      {"offline and done",
       all_done,
       {},
       true,
       {"--all", "--reboot", "1"},
       0,
       "done",
       "already-recorded",
       {},
       "already-recorded"},
  };
  const std::string online_proxy = host_.proxy();
  QuietPort refusing(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(sandbox_.path("status.yaml"));
    if (!c.status.empty()) sandbox_.writeFile("status.yaml", c.status);
    sandbox_.writeFile("rules", "");
    sandbox_.writeFile("calls.log", "");
    for (const auto& [status, pattern] : c.exit_rules) sandbox_.addExitRule(status, pattern);
    host_.setProxy(c.offline ? "http://" + refusing.address() : online_proxy);

    Json doc = runJson(withFiles(c.args));

    EXPECT_EQ(doc["format"], "hostprep-report/1");
    EXPECT_EQ(doc["mode"], "run");
    EXPECT_EQ(doc["exit_status"], c.exit_status);
    EXPECT_EQ(doc["state"], c.state);
    EXPECT_EQ(doc["error"], nullptr);
    EXPECT_EQ(doc["probe"]["url"], "http://example.com");
    EXPECT_EQ(doc["probe"]["reachable"], !c.offline);
    EXPECT_EQ(doc["probe"]["reason"].is_string(), c.offline) << doc["probe"];
    const Json& install = slotOf(doc, "RpmPackagesInstall");
    EXPECT_EQ(install["result"], c.install);
    EXPECT_EQ(itemsOf(install), c.install_items);
    EXPECT_EQ(doc["reboot"]["decision"], c.reboot);
    if (c.exit_rules.empty() && !c.offline) {
      EXPECT_EQ(slotOf(doc, "RpmRepositoriesRemove")["result"], "nothing-to-do");
      EXPECT_EQ(slotOf(doc, "DockerImagesPull")["result"], "done");
    }
  }
  // The failed batch install stands once, with its error, beside the reboot held back.
  sandbox_.writeFile("rules", "");
  sandbox_.addExitRule(1, "dnf -y -v install *");
  std::filesystem::remove(sandbox_.path("status.yaml"));
  host_.setProxy(online_proxy);
  Json failed = runJson(withFiles({"--install", "--reboot", "1"}));
  EXPECT_EQ(slotOf(failed, "RpmPackagesInstall")["commands"],
            Json::parse(R"([{"argv": ["dnf", "-y", "-v", "install", "htop", "jq"],
                             "result": "failed", "error": "exit status 1"}])"));
  EXPECT_THAT(failed["reboot"]["reason"].get<std::string>(), HasSubstr("rpm_packages.install"));
}

// A run that ends early reports why, with its findings; the slots are listed once the status
// file is read.
TEST_F(JsonReportTest, ARunThatEndsEarlyReportsItsError) {
  const struct {
    const char* why;
    std::string config;
    std::string status;  // empty for none
    std::vector<std::string> args;
    std::string error;  // the start of the error line
    size_t slots;
    std::vector<Json> findings;
  } cases[] = {
      {"a conflict",
       "rpm_packages:\n  install: [htop]\n  uninstall: [htop]\n",
       "",
       withFiles({"--all"}),
       "Duplication conflists found.",
       slotCount(),
       {{{"kind", "conflict"},
         {"message",
          "Fatal: Package 'htop' is scheduled in 'install' and 'uninstall'; this may cause "
          "conflicts."},
         {"line", 2}}}},
      {"an invalid name",
       "rpm_packages:\n  install: [htop, --nogpgcheck]\n",
       "",
       withFiles({"--all"}),
       "Invalid names found.",
       0,
       {{{"kind", "name"},
         {"message",
          "Fatal: Name \"--nogpgcheck\" in rpm_packages.install (line 2) begins with \"-\"; a tool "
          "would take it for an option."},
         {"line", 2}}}},
      {"an invalid status file",
       kConfig,
       "system:\n    rebooted: 1\n",
       withFiles({"--all"}),
       "Error reading status file: yaml: unmarshal errors:",
       0,
       {}},
      {"a missing configuration",
       kConfig,
       "",
       {"--json", "--all", "--config", "missing.yaml"},
       "Error reading config: open ",
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sandbox_.writeFile("config.yaml", c.config);
    std::filesystem::remove(sandbox_.path("status.yaml"));
    if (!c.status.empty()) sandbox_.writeFile("status.yaml", c.status);

    for (const char* mode : {"run", "check"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args = c.args;
      if (std::string(mode) == "check") args.insert(args.begin(), "--check");
      Json doc = runJson(args);

      EXPECT_EQ(doc["mode"], mode);
      EXPECT_EQ(doc["exit_status"], 1);
      EXPECT_EQ(doc["state"], "failed");
      EXPECT_THAT(doc["error"].get<std::string>(), ::testing::StartsWith(c.error));
      EXPECT_EQ(doc["probe"], nullptr);
      EXPECT_EQ(doc["slots"].size(), c.slots);
      for (const Json& slot : doc["slots"]) EXPECT_EQ(slot["result"], "not-run");
      EXPECT_EQ(doc["findings"], Json(c.findings));
    }
    EXPECT_THAT(sandbox_.calls(), IsEmpty());
  }
}

// The document goes out whole on standard output; the log on standard error is the same as
// without --json, and a command line that asks for no run writes no document.
TEST_F(JsonReportTest, OnlyARunOrAPreviewWritesADocument) {
  const struct {
    std::vector<std::string> args;
    std::string out;  // a pattern
  } cases[] = {
      {{"--json", "-h"}, ""},
      {{"--json", "--version"}, "hostprep [0-9.]+\n"},
      {{"--json", "--all", "--bogus"}, ""},
      {{"--json"}, ""},  // no action
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult result = host_.run(host_.spec(c.args));
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
  }

  ProcessResult plain =
      host_.run(host_.spec({"--units", "--config", "config.yaml", "--status", "plain.yaml"}));
  ProcessResult with_json = host_.run(
      host_.spec({"--units", "--config", "config.yaml", "--status", "json.yaml", "--json"}));
  // Alike but for the deployment time, which may fall in another second.
  auto withoutDeployment = [](const std::string& err) {
    std::vector<std::string> lines = logMessages(err);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("- Deployed"); });
    return lines;
  };
  EXPECT_EQ(withoutDeployment(with_json.err), withoutDeployment(plain.err));
  EXPECT_EQ(with_json.exit_status, plain.exit_status);
}

// A stop signal in the reboot wait takes the record back, and the document says so.
TEST_F(JsonReportTest, ASignalInTheRebootWaitIsReportedAsTakenBack) {
  Process process(host_.spec(withFiles({"--install", "--reboot", "1"})));
  ASSERT_TRUE(process.waitForStderr("Waiting 1 minutes before rebooting.\n", 60s));
  process.signal(SIGTERM);
  Json doc = document(host_.finish(process));

  EXPECT_EQ(doc["exit_status"], 128 + SIGTERM);
  EXPECT_EQ(doc["state"], "unfinished");
  EXPECT_EQ(doc["reboot"]["decision"], "taken-back");
  EXPECT_EQ(doc["reboot"]["signal"], SIGTERM);
  EXPECT_EQ(doc["reboot"]["delay_minutes"], 1);
  EXPECT_EQ(slotOf(doc, "RpmPackagesInstall")["result"], "done");
  EXPECT_EQ(flagsOf(sandbox_.readFile("status.yaml").value_or(""))["system.rebooted"], false);
}

// Under --reboot-by-caller the due reboot is recorded and left to whoever started hostprep: no
// wait, no systemctl, and the run ends there as a handed-over reboot does.
TEST_F(JsonReportTest, ARebootLeftToTheCallerIsRecordedAndReported) {
  Json doc = runJson(withFiles({"--install", "--units", "--reboot", "5", "--reboot-by-caller"}));

  EXPECT_EQ(doc["exit_status"], 0);
  EXPECT_EQ(doc["state"], "rebooting");
  EXPECT_EQ(doc["reboot"]["decision"], "handed-over");
  EXPECT_EQ(doc["reboot"]["handed_to"], "caller");
  EXPECT_EQ(slotOf(doc, "RpmPackagesInstall")["result"], "done");
  EXPECT_EQ(slotOf(doc, "SystemdUnitsEnable")["result"], "not-run");
  EXPECT_EQ(flagsOf(sandbox_.readFile("status.yaml").value_or(""))["system.rebooted"], true);
  for (const auto& call : sandbox_.calls()) EXPECT_NE(call[0], "systemctl");
}

// A lock that blocks the shutdown, held while the reboot is due: the run names it, records no
// reboot and calls no systemctl reboot, runs the units, and ends unfinished for a later run.
TEST_F(JsonReportTest, ARebootThatALockBlocksIsReportedAsBlocked) {
  sandbox_.addOutputRule(
      "busctl *ListInhibitors",
      R"j({"type":"a(ssssuu)","data":[[["shutdown","backup","copying /srv","block",0,4242]]]})j");
  ProcessResult result =
      host_.run(host_.spec(withFiles({"--install", "--units", "--reboot", "5"})));
  Json doc = document(result);

  EXPECT_EQ(result.exit_status, 3);
  EXPECT_THAT(result.err, ::testing::HasSubstr("Reboot blocked by \"backup\" (process 4242): "
                                               "copying /srv; a later run reboots.\n"));
  EXPECT_EQ(doc["state"], "unfinished");
  EXPECT_EQ(doc["reboot"]["decision"], "blocked");
  EXPECT_EQ(doc["reboot"]["blocked_by"],
            Json::parse(R"j([{"who":"backup","why":"copying /srv","pid":4242}])j"));
  EXPECT_EQ(slotOf(doc, "SystemdUnitsEnable")["result"], "done");
  EXPECT_EQ(flagsOf(sandbox_.readFile("status.yaml").value_or(""))["system.rebooted"], false);
  for (const auto& call : sandbox_.calls()) {
    EXPECT_NE(call, (std::vector<std::string>{"systemctl", "reboot"}));
  }
}

// Under --reboot-when-needed, package work that changed nothing on the reboot list reboots
// nothing: the units follow in the same run, no reboot is recorded and none is asked of
// systemctl; the preview before it says what the decision will follow.
TEST_F(JsonReportTest, ARebootThatNoPackageWorkNeedsIsNotMade) {
  // The stand-in dnf changes no package, so the list reads the same before and after.
  sandbox_.addOutputRule("rpm -qa *", "bash (none) 5.2 1 x86_64\n");
  sandbox_.addExitRule(0, "rpm -qa *");
  const std::vector<std::string> args = {"--install", "--units", "--reboot", "5",
                                         "--reboot-when-needed"};
  std::vector<std::string> check = args;
  check.insert(check.begin(), "--check");
  ProcessResult previewed = host_.run(host_.spec(withFiles(check)));
  EXPECT_THAT(previewed.err, ::testing::HasSubstr("Reboot: under --reboot-when-needed a run "
                                                  "reboots only if the package work changes"));

  ProcessResult result = host_.run(host_.spec(withFiles(args)));
  Json doc = document(result);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.err, ::testing::HasSubstr("Reboot not needed: no package changed.\n"));
  EXPECT_EQ(doc["state"], "done");
  EXPECT_EQ(doc["reboot"]["decision"], "not-needed");
  EXPECT_EQ(doc["reboot"]["need"], "no package changed");
  EXPECT_EQ(slotOf(doc, "SystemdUnitsEnable")["result"], "done");
  EXPECT_EQ(flagsOf(sandbox_.readFile("status.yaml").value_or(""))["system.rebooted"], false);
  for (const auto& call : sandbox_.calls()) {
    EXPECT_NE(call, (std::vector<std::string>{"systemctl", "reboot"}));
    EXPECT_NE(call[0], "busctl");
  }
}

// The preview's document: what a run would issue on a fresh host, nothing on a finished one that
// matches, and the drifted item with its difference.
TEST_F(JsonReportTest, PreviewsReportPendingMatchingAndDriftedSlots) {
  const std::string finished = statusFileText(
      "2026-01-01T00:00:00Z",
      {.Rebooted = true, .RepositoriesAdd = true, .Install = true, .Uninstall = true}, kItems);
  // The finished host: the repository enabled, every listed package as the run left it.
  sandbox_.addOutputRule("dnf -q repolist --all",
                         "repo id  repo name  status\nupdates-testing  Testing  enabled\n");
  const struct {
    const char* why;
    std::string status;
    std::vector<std::string> installed;
    int exit_status;
    const char* install;
    std::map<std::string, std::vector<Json>> install_items;
    const char* reboot;
  } cases[] = {
      {"a fresh host",
       "",
       {"tmux", "nano"},
       3,
       "pending",
       {{"htop", {"would-run", nullptr}},
        {"tmux", {"skipped", nullptr}},
        {"jq", {"would-run", nullptr}}},
       "due"},
      {"a finished host",
       finished,
       {"htop", "tmux", "jq"},
       0,
       "matches",
       {{"htop", {"matches", nullptr}},
        {"tmux", {"matches", nullptr}},
        {"jq", {"matches", nullptr}}},
       "already-recorded"},
      {"a drifted host",
       finished,
       {"htop", "tmux"},
       3,
       "drift",
       {{"htop", {"matches", nullptr}}, {"tmux", {"matches", nullptr}}, {"jq", {"drift", nullptr}}},
       "already-recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(sandbox_.path("status.yaml"));
    if (!c.status.empty()) sandbox_.writeFile("status.yaml", c.status);
    sandbox_.setInstalled(c.installed);
    sandbox_.writeFile("calls.log", "");
    const std::string before = sandbox_.readFile("status.yaml").value_or("");

    Json doc =
        runJson(withFiles({"--check", "--repo", "--install", "--uninstall", "--reboot", "1"}));

    EXPECT_EQ(doc["mode"], "check");
    EXPECT_EQ(doc["exit_status"], c.exit_status);
    EXPECT_EQ(doc["state"], c.exit_status == 0 ? "done" : "unfinished");
    const Json& install = slotOf(doc, "RpmPackagesInstall");
    EXPECT_EQ(install["result"], c.install);
    EXPECT_EQ(itemsOf(install), c.install_items);
    EXPECT_EQ(doc["reboot"]["decision"], c.reboot);
    EXPECT_EQ(sandbox_.readFile("status.yaml").value_or(""), before);
    if (c.status.empty()) {
      EXPECT_EQ(install["commands"],
                Json::parse(R"([{"argv": ["dnf", "-y", "-v", "install", "htop", "jq"],
                                 "result": "would-run", "error": null}])"));
    } else {
      EXPECT_EQ(install["commands"], Json::array());
      EXPECT_EQ(slotOf(doc, "RpmPackagesUpdate")["result"], "not-selected");
    }
  }
  Json drifted = runJson(withFiles({"--check", "--install"}));
  const Json& jq = slotOf(drifted, "RpmPackagesInstall")["items"][2];
  EXPECT_EQ(jq["difference"], "package 'jq' is not installed");
}

// An empty --probe-url skips the probe, which the document tells apart from one that failed.
TEST_F(JsonReportTest, ASkippedProbeIsNeitherReachedNorUnreached) {
  Json doc = runJson(withFiles({"--units", "--probe-url="}));

  EXPECT_EQ(doc["probe"], Json::parse(R"({"url": "", "reachable": null,
                                          "reason": "--probe-url is empty"})"));
  EXPECT_EQ(doc["state"], "done");
  EXPECT_THAT(host_.endpoint().requests(), IsEmpty());
}

// The probe's address carries a password: the probe sends it, and neither a log line (under
// --verbose too, where the failed probe's reason is logged) nor the report shows it. The
// endpoint stands as a mirror, reached directly since it is a loopback address.
TEST_F(JsonReportTest, APasswordInTheProbesAddressIsNeverShown) {
  HttpServer& endpoint = host_.endpoint();
  const std::string at = "127.0.0.1:" + std::to_string(endpoint.port());
  for (const int answer : {200, 503}) {
    SCOPED_TRACE(answer);
    endpoint.setHandler([answer](const HttpRequest&) {
      HttpReply reply;
      reply.status = answer;
      return reply;
    });
    const size_t seen_before = endpoint.requests().size();
    sandbox_.writeFile("calls.log", "");
    std::filesystem::remove(sandbox_.path("status.yaml"));

    ProcessResult result = host_.run(host_.spec(
        withFiles({"--units", "--verbose", "--probe-url", "http://u:secret@" + at + "/fedora/"})));

    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
    Json doc = document(result);
    EXPECT_EQ(doc["probe"]["url"], "http://u:***@" + at + "/fedora/");
    EXPECT_EQ(doc["probe"]["reachable"], answer == 200);
    if (answer != 200) {
      EXPECT_EQ(doc["probe"]["reason"],
                "GET http://u:***@" + at + "/fedora/: HTTP status " + std::to_string(answer));
      EXPECT_THAT(logMessages(result.err),
                  Contains("Connectivity probe: " + doc["probe"]["reason"].get<std::string>()));
    }
    ASSERT_EQ(endpoint.requests().size(), seen_before + 1);
    EXPECT_EQ(endpoint.requests().back().request_line, "GET /fedora/ HTTP/1.1");
  }
}

// An address that no probe could ask for is a command-line error, found before the status file,
// its lock or any tool is touched, and before a report is made of anything.
TEST_F(JsonReportTest, AnAddressThatCannotBeProbedEndsTheCommandLine) {
  for (const std::string& address :
       {std::string("::::"), std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1/"),
        std::string("127.0.0.1:9/ok"), std::string("http://127.0.0.1/\nDone!")}) {
    SCOPED_TRACE(address);
    ProcessResult result = host_.run(host_.spec(withFiles({"--all", "--probe-url", address})));

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("invalid value \"")) << result.err;
    EXPECT_THAT(result.err, HasSubstr("\" for flag -probe-url: "));
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(sandbox_.exists("status.yaml"));
    EXPECT_FALSE(sandbox_.exists("status.yaml.lock"));
    EXPECT_THAT(sandbox_.calls(), IsEmpty());
  }
  EXPECT_THAT(host_.endpoint().requests(), IsEmpty());
}

// A query that gets no answer is told as such, item by item, with the query's error.
TEST_F(JsonReportTest, APreviewThatCannotTellSaysWhy) {
  sandbox_.writeFile("status.yaml",
                     statusFileText("2026-01-01T00:00:00Z", {.Enable = true}, kItems));
  sandbox_.removeTool("systemctl");

  Json doc = runJson(withFiles({"--check", "--units"}));

  EXPECT_EQ(doc["exit_status"], 3);
  const Json& enable = slotOf(doc, "SystemdUnitsEnable");
  EXPECT_EQ(enable["result"], "drift");
  ASSERT_EQ(enable["items"].size(), 1u);
  EXPECT_EQ(enable["items"][0]["name"], "sshd.service");
  EXPECT_EQ(enable["items"][0]["result"], "cannot-tell");
  EXPECT_THAT(enable["items"][0]["error"].get<std::string>(), HasSubstr("systemctl"));
}

// A repair of a host recorded as rebooted where jq was removed by hand: its preview, the repair,
// and a repair whose command fails. Each names the drift of the one drifted item and the command
// that carries it; the reboot's reason says that a reboot may be needed, and none is made.
TEST_F(JsonReportTest, RepairsReportTheDriftAndTheCommand) {
  const std::string finished = statusFileText(
      "2026-01-01T00:00:00Z", {.Rebooted = true, .Install = true, .Uninstall = true}, kItems);
  sandbox_.setInstalled({"htop", "tmux"});
  const Json install_command = Json::parse(R"(["dnf", "-y", "-v", "install", "jq"])");
  const struct {
    const char* why;
    std::vector<std::string> args;
    bool fails;
    int exit_status;
    const char* result;
    const char* jq;
    const char* command;
  } cases[] = {
      {"the preview",
       {"--check", "--repair", "--install", "--uninstall", "--reboot", "1"},
       false,
       3,
       "drift",
       "would-run",
       "would-run"},
      {"the repair",
       {"--repair", "--install", "--uninstall", "--reboot", "1"},
       false,
       0,
       "repaired",
       "done",
       "done"},
      {"a failed repair",
       {"--repair", "--install", "--uninstall", "--reboot", "1"},
       true,
       3,
       "failed",
       "failed",
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sandbox_.writeFile("status.yaml", finished);
    sandbox_.writeFile("calls.log", "");
    if (c.fails) sandbox_.addExitRule(1, "dnf -y -v install *");

    Json doc = runJson(withFiles(c.args));

    EXPECT_EQ(doc["repair"], true);
    EXPECT_EQ(doc["exit_status"], c.exit_status);
    const Json& install = slotOf(doc, "RpmPackagesInstall");
    EXPECT_EQ(install["result"], c.result);
    ASSERT_EQ(install["commands"].size(), 1u);
    EXPECT_EQ(install["commands"][0]["argv"], install_command);
    EXPECT_EQ(install["commands"][0]["result"], c.command);
    const Json& jq = install["items"][2];
    EXPECT_EQ(jq["name"], "jq");
    EXPECT_EQ(jq["result"], c.jq);
    EXPECT_EQ(jq["difference"], "package 'jq' is not installed");
    EXPECT_EQ(jq["command"], 0);
    EXPECT_EQ(install["items"][0]["result"], "matches");
    EXPECT_EQ(slotOf(doc, "RpmPackagesUninstall")["result"], "matches");
    EXPECT_EQ(doc["reboot"]["decision"], "already-recorded");
    EXPECT_EQ(doc["reboot"]["reason"], c.jq == std::string("failed")
                                           ? "the status file records the reboot as done"
                                           : "package work was repaired; a reboot may be needed");
  }
}

// On a rebooted host the reason "a reboot may be needed" comes only with package work that a
// repair did, or in a preview would do: not for a host that still shows its record, not for a
// repair of units alone, not for package drift that no repair was asked for.
TEST_F(JsonReportTest, ARebootMayBeNeededOnlyAfterPackageRepairs) {
  sandbox_.writeFile(
      "status.yaml",
      statusFileText("2026-01-01T00:00:00Z",
                     {.Rebooted = true, .Install = true, .Uninstall = true, .Enable = true},
                     kItems));
  const std::string may_be_needed = "package work was repaired; a reboot may be needed";
  const struct {
    const char* why;
    std::vector<std::string> installed;
    bool unit_disabled;
    std::vector<std::string> args;
    Json reason;
  } cases[] = {
      {"a preview, nothing drifted",
       {"htop", "tmux", "jq"},
       false,
       {"--check", "--repair", "--install", "--uninstall", "--units"},
       nullptr},
      {"a preview, nothing drifted, the reboot asked for",
       {"htop", "tmux", "jq"},
       false,
       {"--check", "--repair", "--install", "--units", "--reboot", "1"},
       "the status file records the reboot as done"},
      {"a preview, a unit drifted",
       {"htop", "tmux", "jq"},
       true,
       {"--check", "--repair", "--install", "--units"},
       nullptr},
      {"a preview without --repair, a package drifted",
       {"tmux", "jq"},
       false,
       {"--check", "--install"},
       nullptr},
      {"a preview, a package drifted",
       {"tmux", "jq"},
       false,
       {"--check", "--repair", "--install"},
       may_be_needed},
      {"a repair, a unit drifted",
       {"htop", "tmux", "jq"},
       true,
       {"--repair", "--install", "--units"},
       nullptr},
      {"a repair, a package drifted",
       {"tmux", "jq"},
       false,
       {"--repair", "--install"},
       may_be_needed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sandbox_.writeFile("calls.log", "");
    sandbox_.writeFile("rules", "");
    sandbox_.setInstalled(c.installed);
    sandbox_.addOutputRule("systemctl is-enabled sshd.service",
                           c.unit_disabled ? "disabled\n" : "enabled\n");
    if (c.unit_disabled) sandbox_.addExitRule(1, "systemctl is-enabled sshd.service");

    Json doc = runJson(withFiles(c.args));

    EXPECT_EQ(doc["reboot"]["reason"], c.reason);
    const bool unit_repair = c.unit_disabled;
    EXPECT_EQ(slotOf(doc, "SystemdUnitsEnable")["commands"].size(), unit_repair ? 1u : 0u);
  }
}

// A text that is not UTF-8 (here a path in the error line) still gives a valid document, its
// invalid bytes replaced.
TEST_F(JsonReportTest, TextsThatAreNotUtf8AreReplacedInTheDocument) {
  Json doc = runJson({"--json", "--all", "--config", "caf\xe9.yaml"});

  EXPECT_THAT(doc["error"].get<std::string>(), HasSubstr("caf\xef\xbf\xbd.yaml"));
}

}  // namespace
}  // namespace hostprep::testing
