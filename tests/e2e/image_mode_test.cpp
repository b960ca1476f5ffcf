// The binary on a host that may run from a container image: a stand-in bootc on the path answers
// `bootc status --format=json` as the case needs, and the package work that would layer packages
// on the image is refused unless the configuration asks for it.

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostprep_run.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Calls = std::vector<std::vector<std::string>>;

// The validator runs with the sandbox root as its working directory, so HOSTPREP_TEST_SOURCE_DIR
// has to give an absolute path. It must also be a string literal, because the paths are joined by
// literal concatenation.
constexpr char kSchema[] = HOSTPREP_TEST_SOURCE_DIR "/../docs/hostprep-report.schema.json";
constexpr char kValidator[] = HOSTPREP_TEST_SOURCE_DIR "/report/validate.py";

// The image reference sits three levels down, at status.booted.image.image.image. The same text,
// quay.io/example/os:42, is spelled out again in the expected log lines below, so a change here
// has to be made there too.
constexpr char kBootedStatus[] =
    R"({"apiVersion":"org.containers.bootc/v1","kind":"BootcHost","metadata":{"name":"host"},)"
    R"("status":{"staged":null,"booted":{"image":{"image":{"image":"quay.io/example/os:42",)"
    R"("transport":"registry"},"imageDigest":"sha256:736b"},"incompatible":false},)"
    R"("rollback":null}})";
// With booted null the run is expected to layer packages just as on a host without bootc; only the
// status call itself is extra.
constexpr char kNotBootedStatus[] = R"({"status":{"staged":null,"booted":null,"rollback":null}})";

const std::vector<std::string> kStatusCall = {"bootc", "status", "--format=json"};
const std::vector<std::string> kUnitCall = {"systemctl", "enable", "sshd.service"};
// The install looks at rpm-ostree's status for a transaction in progress first.
const Calls kLayeredCalls = {{"rpm", "-q", "htop"},
                             {"rpm-ostree", "status", "--json"},
                             {"rpm-ostree", "install", "--idempotent", "htop"},
                             kUnitCall};

// The text names no image_mode value, so the refuse and the upgrade cases share it. Comparisons
// are exact, down to the punctuation.
const std::string kRefusedInstall =
    "Refused rpm_packages.install on an image-mode host (image quay.io/example/os:42): layering "
    "stops bootc upgrade; build the packages into the image, or set image_mode: layer.";
// This serves both for an explicit refuse and for a configuration without image_mode, since refuse
// is what an absent key comes to. Cases under layer or upgrade spell out their own line.
const std::string kBootedLine =
    "Image-mode host: booted from image quay.io/example/os:42 (image_mode: refuse).";

// Joins the expected log in the order of its parts. An empty part adds nothing, so a case can
// leave out a stretch of lines without special handling.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// bootc is asked before any package or unit command, so its call goes in front: the four
// kLayeredCalls become five.
Calls withStatusCall(const Calls& calls) {
  Calls all = {kStatusCall};
  all.insert(all.end(), calls.begin(), calls.end());
  return all;
}

// What bootc does in a case.
enum class Bootc { kAbsent, kBooted, kNotBooted, kFails, kUnreadable };

// A sandbox host with bootc laid out as `bootc` and a configuration of one package and one unit
// on the fcos variant, with `image_mode` when given.
class ImageHost {
 public:
  explicit ImageHost(Bootc bootc, const std::string& image_mode = "") {
    std::string config = "variant: fcos\nversion: 1\n";
    if (!image_mode.empty()) config += "image_mode: " + image_mode + "\n";
    config += "rpm_packages:\n  install: [htop]\nsystemd_units:\n  enable: [sshd.service]\n";
    sandbox().writeFile("config.yaml", config);
    // Returning before addTool is what leaves bootc off the path, so this case expects no status
    // call at all.
    if (bootc == Bootc::kAbsent) return;
    sandbox().addTool("bootc");
    if (bootc == Bootc::kBooted) sandbox().addOutputRule("bootc status *", kBootedStatus);
    if (bootc == Bootc::kNotBooted) sandbox().addOutputRule("bootc status *", kNotBootedStatus);
    // The status 1 chosen here reappears in the expected reason, "exit status 1".
    if (bootc == Bootc::kFails) sandbox().addExitRule(1, "bootc status *");
    // kUnreadable: the stand-in's own "bootc: stdout".
  }

  Sandbox& sandbox() { return run_.sandbox(); }
  HostprepRun& binary() { return run_; }

  // Every run on one ImageHost uses the same config.yaml and status.yaml, so a second run sees
  // what the first one recorded. The repair test depends on this.
  ProcessResult run(std::vector<std::string> args) {
    for (const char* arg : {"--config", "config.yaml", "--status", "status.yaml"}) {
      args.emplace_back(arg);
    }
    return run_.run(run_.spec(args));
  }

  // The time of a run can't be known in advance, so tests read it back from the status file and
  // build the expected log and file around it. The result is empty when the file is missing or has
  // no such line.
  std::string deployedAt() {
    std::smatch match;
    // The match holds iterators into this string, so it needs a named variable that lives until
    // match[1] has been copied out.
    std::string content = sandbox().readFile("status.yaml").value_or("");
    if (!std::regex_search(content, match, std::regex("deployed_at: \"([^\"]*)\""))) return "";
    return match[1];
  }

 private:
  HostprepRun run_;
};

// These lines come before anything about the image in every run whose configuration loads. The
// `version: 1` of the configuration is logged as 1.0.
const std::vector<std::string> kHeader = {"OS variant: fcos", "Config version: 1.0",
                                          "Internet connection is active."};

// A refusal touches only its own slot: the unit is enabled in every case, and the refusal shows in
// the exit status of 1 and in the missing install record.
TEST(ImageModeTest, InstallAndUnitsByWhatBootcSays) {
  struct Case {
    std::string label;
    Bootc bootc;
    std::string image_mode;
    std::vector<std::string> image_lines;  // between the header and the unit's line
    Calls calls;
    int exit_status;
    bool install_recorded;
  };
  // Shared by the two cases where bootc is there but gives no usable answer; they differ only in
  // the reason in parentheses.
  const std::string cannot_tell = "Image mode: cannot tell whether this host runs from an image ";
  // Without a readable status there is no reference to name, hence "image unknown" in place of
  // quay.io/example/os:42.
  const std::string refused_unknown =
      "Refused rpm_packages.install on an image-mode host (image unknown): layering stops bootc "
      "upgrade; build the packages into the image, or set image_mode: layer.";
  const std::vector<std::string> layered_lines = {"Installing packages: 'htop'.",
                                                  "All packages successfully installed."};
  // Two outcomes are possible. Where layering is allowed, the layered calls run and the exit
  // status is 0; where it is refused, only the status and unit calls run and it is 1. Not being
  // able to tell counts as an image host, whereas no bootc at all counts as an ordinary one.
  const Case cases[] = {
      {"booted from an image: the install is refused, the unit runs",
       Bootc::kBooted,
       "",
       {kBootedLine, kRefusedInstall},
       {kStatusCall, kUnitCall},
       1,
       false},
      {"image_mode: refuse said out loud",
       Bootc::kBooted,
       "refuse",
       {kBootedLine, kRefusedInstall},
       {kStatusCall, kUnitCall},
       1,
       false},
      {"image_mode: layer layers on purpose", Bootc::kBooted, "layer",
       concat({{"Image-mode host: booted from image quay.io/example/os:42 (image_mode: layer)."},
               layered_lines}),
       withStatusCall(kLayeredCalls), 0, true},
      {"image_mode: upgrade still refuses layering",
       Bootc::kBooted,
       "upgrade",
       {"Image-mode host: booted from image quay.io/example/os:42 (image_mode: upgrade).",
        kRefusedInstall},
       {kStatusCall, kUnitCall},
       1,
       false},
      {"bootc says no image was booted", Bootc::kNotBooted, "", layered_lines,
       withStatusCall(kLayeredCalls), 0, true},
      {"no bootc on the path", Bootc::kAbsent, "", layered_lines, kLayeredCalls, 0, true},
      {"bootc fails: refused, with the reason",
       Bootc::kFails,
       "",
       {cannot_tell + "(bootc status --format=json: exit status 1); package work is treated as on "
                      "one (image_mode: refuse).",
        refused_unknown},
       {kStatusCall, kUnitCall},
       1,
       false},
      {"bootc answers what cannot be read: refused, with the reason",
       Bootc::kUnreadable,
       "",
       {cannot_tell + "(bootc status --format=json: the answer is not JSON); package work is "
                      "treated as on one (image_mode: refuse).",
        refused_unknown},
       {kStatusCall, kUnitCall},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ImageHost host(c.bootc, c.image_mode);

    ProcessResult result = host.run({"--install", "--units"});

    EXPECT_EQ(result.exit_status, c.exit_status);
    const StatusFlags flags = {.Install = c.install_recorded, .Enable = true};
    const std::string deployed_at = host.deployedAt();
    // The match is on the whole log in order, so an extra line, such as an install message after a
    // refusal, fails the case.
    EXPECT_THAT(logMessages(result.err),
                ElementsAreArray(concat({kHeader,
                                         c.image_lines,
                                         {"Enabling systemd unit 'sshd.service'."},
                                         reportLines(deployed_at, flags)})));
    // In the refused cases this shows that not even the `rpm -q` query was made.
    EXPECT_THAT(host.sandbox().calls(), ElementsAreArray(c.calls));
    // Both lists are passed in every case, also where the install was refused; flags.Install is
    // what tells the cases apart.
    EXPECT_EQ(host.sandbox().readFile("status.yaml"),
              statusFileText(
                  deployed_at, flags,
                  {{"RpmPackagesInstall", {"htop"}}, {"SystemdUnitsEnable", {"sshd.service"}}}));
  }
}

// image_mode: upgrade makes the update the image's own, staged for the reboot that stays the
// reboot rule's; the layering beside it is still refused.
TEST(ImageModeTest, UpgradeStagesTheImageAndRefusesLayering) {
  // The update succeeds and is recorded, yet the run still ends with 1 because of the refused
  // install beside it.
  ImageHost host(Bootc::kBooted, "upgrade");

  ProcessResult result = host.run({"--update", "--install"});

  EXPECT_EQ(result.exit_status, 1);
  const StatusFlags flags = {.Update = true};
  const std::string deployed_at = host.deployedAt();
  EXPECT_THAT(
      logMessages(result.err),
      ElementsAreArray(concat(
          {kHeader,
           {"Image-mode host: booted from image quay.io/example/os:42 (image_mode: upgrade).",
            "Updating system...", "System updated!", kRefusedInstall},
           reportLines(deployed_at, flags)})));
  // The exact list shows that the update went through bootc alone: no rpm-ostree command and no
  // reboot.
  EXPECT_THAT(host.sandbox().calls(), ElementsAreArray(Calls{kStatusCall, {"bootc", "upgrade"}}));
  EXPECT_EQ(host.sandbox().readFile("status.yaml"), statusFileText(deployed_at, flags));
}

TEST(ImageModeTest, TheUpdateIsRefusedUnderRefuse) {
  ImageHost host(Bootc::kBooted);

  ProcessResult result = host.run({"--update"});

  EXPECT_EQ(result.exit_status, 1);
  // Only the refusal matters here, so the rest of the log is left open; the call list below shows
  // that no update of either kind was started.
  EXPECT_THAT(logMessages(result.err),
              Contains("Refused rpm_packages.update on an image-mode host (image "
                       "quay.io/example/os:42): its packages come from the image; set image_mode: "
                       "upgrade to run bootc upgrade, or image_mode: layer."));
  EXPECT_THAT(host.sandbox().calls(), ElementsAreArray(Calls{kStatusCall}));
}

// Two agents would reboot one host: the host's own timer that upgrades the image and reboots
// into it, and hostprep's --reboot. The timer is asked about only when hostprep would reboot.
TEST(ImageModeTest, WarnsWhenTheHostsOwnUpgradeTimerWouldRebootItToo) {
  // The query is expected after the bootc status call and before the unit is enabled.
  const std::vector<std::string> timer_query = {"systemctl", "is-enabled",
                                                "bootc-fetch-apply-updates.timer"};
  const std::string warning =
      "Warning: bootc-fetch-apply-updates.timer is enabled: the host upgrades its image and "
      "reboots on its own, and hostprep reboots it too (--reboot 5); disable the timer, or run "
      "without --reboot.";
  struct Case {
    std::string label;
    std::vector<std::string> reboot;
    std::string timer;  // what systemctl is-enabled answers
    Calls calls;
    bool warned;
  };
  // The last case has the timer enabled but no --reboot, and expects neither the query nor the
  // warning. It shows that the question depends on the option, not on the timer's state.
  const Case cases[] = {
      {"enabled, with a reboot",
       {"--reboot", "5"},
       "enabled\n",
       Calls{kStatusCall, timer_query, kUnitCall},
       true},
      {"disabled, with a reboot",
       {"--reboot", "5"},
       "disabled\n",
       Calls{kStatusCall, timer_query, kUnitCall},
       false},
      {"enabled, no reboot asked for", {}, "enabled\n", Calls{kStatusCall, kUnitCall}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ImageHost host(Bootc::kBooted);
    // The rule spells out the full query, so it doesn't answer the later `systemctl enable
    // sshd.service`.
    host.sandbox().addOutputRule("systemctl is-enabled bootc-fetch-apply-updates.timer", c.timer);
    std::vector<std::string> args = {"--install", "--units"};
    args.insert(args.end(), c.reboot.begin(), c.reboot.end());

    ProcessResult result = host.run(args);

    // The refused install is no package work done, so no reboot is due.
    EXPECT_EQ(result.exit_status, 1);
    // The warning belongs between the booted line and the refusal, so it is appended in that
    // position rather than at the end.
    std::vector<std::string> image_lines = {kBootedLine};
    if (c.warned) image_lines.push_back(warning);
    image_lines.push_back(kRefusedInstall);
    EXPECT_THAT(logMessages(result.err),
                ElementsAreArray(concat({kHeader,
                                         image_lines,
                                         {"Enabling systemd unit 'sshd.service'."},
                                         reportLines(host.deployedAt(), {.Enable = true})})));
    // None of the expected lists holds a reboot command, even where --reboot 5 was given.
    EXPECT_THAT(host.sandbox().calls(), ElementsAreArray(c.calls));
  }
}

TEST(ImageModeTest, ThePreviewShowsTheSameRefusals) {
  ImageHost host(Bootc::kBooted);

  ProcessResult result = host.run({"--check", "--install", "--units"});

  // The configuration lists one unit to enable: every other slot of --units has nothing to issue.
  std::vector<std::string> units;
  // The expected lines are built from the slot keys themselves, so their number and order follow
  // the table. Only SystemdUnitsEnable has work, which gives the "1 step with work to do" in the
  // summary; the refused install is counted apart as "1 slot refused".
  for (const StatusKey* key : slotKeysOf("units")) {
    const std::string name = std::string(key->section) + "." + std::string(key->key);
    units.push_back(key->status_key == "SystemdUnitsEnable"
                        ? "Pending " + name + ": would run systemctl enable sshd.service"
                        : "Pending " + name + ": nothing to issue");
  }
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(logMessages(result.err),
              ElementsAreArray(concat(
                  {kHeader,
                   {kBootedLine, kRefusedInstall},
                   units,
                   {"Preview: 1 step with work to do, 0 differences from the configuration, 0 "
                    "findings in the configuration, 1 slot refused on this image-mode host; "
                    "nothing was changed."}})));
  // A preview may query the host, so each call is checked for being read-only instead of against a
  // fixed list.
  for (const std::vector<std::string>& call : host.sandbox().calls()) {
    EXPECT_TRUE(readOnlyCall(call)) << ::testing::PrintToString(call);
  }
  // A preview must not record anything, or a later real run could take the work as done.
  EXPECT_FALSE(host.sandbox().exists("status.yaml"));
}

// The report, of a run and of its preview, says refused where the log does, and meets the
// published schema.
TEST(ImageModeTest, TheReportCallsTheSlotRefused) {
  for (const bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "run");
    ImageHost host(Bootc::kBooted);
    // With --json the report arrives on standard output, which has to be allowed before the run
    // starts.
    host.binary().allowStandardOutput();
    std::vector<std::string> args = {"--json", "--install", "--units"};
    if (preview) args.emplace_back("--check");

    ProcessResult result = host.run(args);

    EXPECT_EQ(result.exit_status, 1);
    const std::string path = host.sandbox().path("report.json");
    // The validator takes a path, so the captured report is put into the sandbox first.
    host.sandbox().writeFile("report.json", result.out);
    ProcessSpec validate;
    validate.program = "/usr/bin/python3";
    validate.args = {"python3", kValidator, kSchema, path};
    // The validator gets only this PATH, so settings in the developer's environment, such as
    // Python's own variables, don't reach it.
    validate.env = {"PATH=/usr/bin:/bin"};
    validate.cwd = host.sandbox().root();
    ProcessResult checked = Process(validate).finish(std::chrono::seconds(60));
    EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err << result.out;

    // With exceptions turned off, bad JSON gives a discarded value, which is_object() rejects. The
    // assertion then ends the test and prints the output instead of throwing.
    const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << result.out;
    EXPECT_EQ(report["exit_status"], 1);
    EXPECT_EQ(report["state"], "failed");
    EXPECT_EQ(report["error"], nullptr);
    // Indexing by status_key makes the checks independent of the order of slots in the report.
    std::map<std::string, nlohmann::json> slots;
    for (const nlohmann::json& slot : report["slots"]) slots[slot["status_key"]] = slot;
    EXPECT_EQ(slots["RpmPackagesInstall"]["result"], "refused");
    EXPECT_THAT(slots["RpmPackagesInstall"]["commands"], IsEmpty());
    EXPECT_EQ(slots["RpmPackagesInstall"]["recorded_after"], false);
    // The unit is the control: it isn't refused, so its result is what differs between a run and a
    // preview.
    EXPECT_EQ(slots["SystemdUnitsEnable"]["result"], preview ? "pending" : "done");
  }
}

// Work recorded before (layered on purpose) runs nothing in a plain run, so it is not refused;
// a repair would layer again, so it is.
TEST(ImageModeTest, ARepairIsRefusedWhereARecordedSlotIsLeftAlone) {
  // The first run layers htop and records it. The rewritten configuration then drops image_mode,
  // so the same host, with its record kept, falls under refuse.
  ImageHost layered(Bootc::kBooted, "layer");
  ASSERT_EQ(layered.run({"--install"}).exit_status, 0);
  layered.sandbox().writeFile("config.yaml",
                              "variant: fcos\nversion: 1\nrpm_packages:\n  install: [htop]\n");
  // Emptying the log drops the calls of the setup run, so the count at the end covers only the
  // plain run and the repair.
  layered.sandbox().writeFile("calls.log", "");
  // Read once, before the two later runs: both are expected to leave the recorded time as it was.
  const std::string deployed_at = layered.deployedAt();
  const std::vector<std::string> report = reportLines(deployed_at, {.Install = true});

  ProcessResult plain = layered.run({"--install"});
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_THAT(logMessages(plain.err), ElementsAreArray(concat({kHeader, {kBootedLine}, report})));

  ProcessResult repair = layered.run({"--repair", "--install"});
  EXPECT_EQ(repair.exit_status, 1);
  // The report still shows the install as recorded: a refused repair doesn't take back the earlier
  // record.
  EXPECT_THAT(logMessages(repair.err),
              ElementsAreArray(concat({kHeader, {kBootedLine, kRefusedInstall}, report})));
  // One status call for each of the two runs, and no package command from either.
  EXPECT_THAT(layered.sandbox().calls(), ElementsAreArray(Calls{kStatusCall, kStatusCall}));
  EXPECT_EQ(layered.sandbox().readFile("status.yaml"),
            statusFileText(deployed_at, {.Install = true}, {{"RpmPackagesInstall", {"htop"}}}));
}

TEST(ImageModeTest, AnImageModeThatIsNoneOfItsWordsIsAConfigurationError) {
  ImageHost host(Bootc::kBooted, "rebase");

  ProcessResult result = host.run({"--install"});

  EXPECT_EQ(result.exit_status, 1);
  // Only the first line of the error counts as a stamped message; the detail follows on a line of
  // its own, so it is looked for in the raw output below.
  EXPECT_THAT(stampedMessages(result.err),
              ElementsAreArray({"Error reading config: yaml: unmarshal errors:"}));
  EXPECT_THAT(result.err,
              ::testing::HasSubstr("\n  line 3: cannot unmarshal !!str `rebase` into image_mode "
                                   "(refuse, layer or upgrade)\n"));
  // The bad value stops the run while the configuration is read, before bootc is even asked.
  EXPECT_THAT(host.sandbox().calls(), IsEmpty());
}

}  // namespace
}  // namespace hostprep::testing
