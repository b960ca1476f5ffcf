// The built binary against the host tools themselves: rpm, dnf with config-manager, systemctl,
// ostree and the docker client, on a throw-away RPM host that scripts/real-sandbox makes inside
// this machine (its header describes the packages, repositories and units there). Only
// rpm-ostree and the power verbs of systemctl are stand-ins that record their calls. Every check
// reads the state the tools left: the RPM database, the repository file, the unit symlinks, the
// ostree remotes and the status file.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const std::string kSandboxScript = HOSTPREP_TEST_SOURCE_DIR "/../scripts/real-sandbox";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The messages of the log lines, without their time stamps.
std::vector<std::string> logMessages(const std::string& err) {
  std::vector<std::string> messages;
  for (const StderrLine& line : splitStderr(err)) {
    if (line.stamped) messages.push_back(line.text);
  }
  return messages;
}

// The value of `key` in section [`section`] of an INI-style repository file.
std::optional<std::string> iniValue(const std::string& text, const std::string& section,
                                    const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool in_section = false;
  const std::regex entry(R"(\s*([^=\s]+)\s*=\s*(.*?)\s*)");
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') {
      in_section = line == "[" + section + "]";
      continue;
    }
    std::smatch match;
    if (in_section && std::regex_match(line, match, entry) && match[1] == key) {
      return match[2].str();
    }
  }
  return std::nullopt;
}

struct Flags {
  bool rebooted = false;
  bool add = false;
  bool remove = false;
  bool update = false;
  bool override_ = false;
  bool install = false;
  bool uninstall = false;
  bool enable = false;
  bool disable = false;
  bool mask = false;
  bool pull = false;
};

std::string statusFile(const std::string& deployed_at, const Flags& f) {
  auto text = [](bool flag) { return flag ? "true" : "false"; };
  return std::string("system:\n") + "    deployed_at: \"" + deployed_at + "\"\n" +
         "    rebooted: " + text(f.rebooted) + "\n" + "rpm_repositories:\n" +
         "    add: " + text(f.add) + "\n" + "    remove: " + text(f.remove) + "\n" +
         "rpm_packages:\n" + "    update: " + text(f.update) + "\n" +
         "    override: " + text(f.override_) + "\n" + "    install: " + text(f.install) + "\n" +
         "    uninstall: " + text(f.uninstall) + "\n" + "systemd_units:\n" +
         "    enable: " + text(f.enable) + "\n" + "    disable: " + text(f.disable) + "\n" +
         "    mask: " + text(f.mask) + "\n" + "docker_images:\n" + "    pull: " + text(f.pull) +
         "\n";
}

std::vector<std::string> statusReport(const std::string& deployed_at, const Flags& f) {
  auto text = [](bool flag) { return std::string(flag ? "true" : "false"); };
  return {"Status:",
          "- Deployed at: " + deployed_at,
          "- Repositories added: " + text(f.add),
          "- Repositories removed: " + text(f.remove),
          "- Packages updated: " + text(f.update),
          "- Packages installed: " + text(f.install),
          "- Packages uninstalled: " + text(f.uninstall),
          "- Packages overridden: " + text(f.override_),
          "- Systemd units enabled: " + text(f.enable),
          "- Systemd units disabled: " + text(f.disable),
          "- Systemd units masked: " + text(f.mask),
          "- Docker images pulled: " + text(f.pull),
          "Done!"};
}

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// One sandbox per test: the tests change the host, and each starts from the same one.
class RealHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/hostprep-system.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    parent_ = pattern;
    dir_ = parent_ + "/sandbox";
    ProcessResult started = script({"start", dir_}, 300s);
    ASSERT_EQ(started.exit_status, 0) << started.err;
    root_ = "/proc/" + trimmed(readText(dir_ + "/holder.pid")) + "/root";
    std::filesystem::copy_file(HOSTPREP_BINARY, share("hostprep"));
  }

  void TearDown() override {
    if (!dir_.empty()) {
      ProcessResult stopped = script({"stop", dir_}, 60s);
      EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    }
    if (!parent_.empty()) std::filesystem::remove_all(parent_);
  }

  // A file handed over between the test and the sandbox: the same path inside and out.
  std::string share(const std::string& name) const { return dir_ + "/share/" + name; }
  // A path of the sandbox's file system, seen from outside.
  std::string root(const std::string& path) const { return root_ + path; }

  // A command run as root inside the sandbox, with the loopback proxy in HTTP_PROXY.
  ProcessResult inside(const std::vector<std::string>& command,
                       std::chrono::milliseconds timeout = 120s) const {
    std::vector<std::string> args = {"run", dir_};
    args.insert(args.end(), command.begin(), command.end());
    return script(args, timeout);
  }

  ProcessResult hostprep(const std::vector<std::string>& options,
                         std::chrono::milliseconds timeout = 180s) const {
    std::vector<std::string> command = {share("hostprep"), "--config", share("hostprep.yaml"),
                                        "--status", share("status.yaml")};
    command.insert(command.end(), options.begin(), options.end());
    return inside(command, timeout);
  }

  // `rpm -qa`, sorted: every installed package as NAME-VERSION-RELEASE.ARCH.
  std::vector<std::string> packages() const {
    std::vector<std::string> names;
    std::istringstream lines(inside({"rpm", "-qa"}).out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::string> linkTarget(const std::string& path) const {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(root(path), error);
    if (error) return std::nullopt;
    return target.string();
  }

  std::string deployedAt() const {
    std::smatch match;
    std::string text = readText(share("status.yaml"));
    static const std::regex kLine("deployed_at: \"([^\"]*)\"");
    return std::regex_search(text, match, kLine) ? match[1].str() : "(none)";
  }

 private:
  ProcessResult script(std::vector<std::string> args, std::chrono::milliseconds timeout) const {
    args.insert(args.begin(), kSandboxScript);
    ProcessSpec spec;
    spec.program = kSandboxScript;
    spec.args = std::move(args);
    spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    spec.cwd = "/";
    Process process(spec);
    return process.finish(timeout);
  }

  std::string parent_;
  std::string dir_;
  std::string root_;
};

constexpr char kDnfConfig[] = R"(variant: fedora
version: 1.0
rpm_repositories:
  add: [sample-updates]
  remove: [sample-extras]
rpm_packages:
  install: [sample-htop, sample-tmux, sample-jq]
  uninstall: [sample-nano, sample-ed]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
systemd_units:
  enable: [systemd-networkd.service, sample-web.service]
  disable: [sample-cron.service]
  mask: [sample-print.service]
docker_images:
  pull: [registry.example.org/tools/toolbox:latest, registry.example.org/tools/missing:1.0]
)";

const std::vector<std::string> kDnfHeader = {"OS variant: fedora", "Config version: 1.0",
                                             "Internet connection is active."};

// The first run does the package work on the real tools and stops at the reboot; the second
// does the units and images; the third finds everything recorded.
TEST_F(RealHostTest, DnfHostFirstRunRebootsSecondDoesUnitsAndImagesThirdDoesNothing) {
  writeText(share("hostprep.yaml"), kDnfConfig);
  ASSERT_THAT(packages(), ElementsAre("sample-editor-minimal-1.0-1.noarch",
                                      "sample-nano-1.0-1.noarch", "sample-services-1.0-1.noarch",
                                      "sample-tmux-1.0-1.noarch", "sample-tool-1.0-1.noarch"));
  ASSERT_TRUE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-cron.service"));

  // The reboot's minute is waited out for real, once.
  ProcessResult first = hostprep({"--all", "--reboot", "1"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(first.out, IsEmpty());
  EXPECT_THAT(
      logMessages(first.err),
      ElementsAreArray(concat(
          kDnfHeader,
          {"Repository 'sample-updates' is not enabled, enabling...",
           "Repository 'sample-updates' enabled!",
           "Repository 'sample-extras' is enabled, disabling...",
           "Repository 'sample-extras' disabled!", "Updating system...", "System updated!",
           "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
           "Package 'sample-editor-full' is not installed, installing...",
           "Package 'sample-editor-full' installed!",
           "Package 'sample-tmux' is installed, skipping.",
           "Installing packages: 'sample-htop, sample-jq'.", "All packages successfully installed.",
           "Package 'sample-ed' is not installed, skipping.",
           "Uninstalling packages: 'sample-nano'.",
           "Packages successfully uninstalled: 'sample-nano'.",
           "Waiting 1 minutes before rebooting."})));

  std::string repos = readText(root("/etc/yum.repos.d/sample.repo"));
  EXPECT_EQ(iniValue(repos, "sample-updates", "enabled"), "1") << repos;
  EXPECT_EQ(iniValue(repos, "sample-extras", "enabled"), "0") << repos;
  EXPECT_EQ(iniValue(repos, "sample-base", "enabled"), "1") << repos;
  // sample-tool 1.1 comes only from the repository enabled first.
  const std::vector<std::string> after_first = {
      "sample-editor-common-1.0-1.noarch", "sample-editor-full-1.0-1.noarch",
      "sample-htop-1.0-1.noarch",          "sample-jq-1.0-1.noarch",
      "sample-services-1.0-1.noarch",      "sample-tmux-1.0-1.noarch",
      "sample-tool-1.1-1.noarch"};
  EXPECT_EQ(packages(), after_first);
  EXPECT_EQ(readText(root("/var/log/sandbox/power.calls")), "reboot\n");
  std::string deployed_at = deployedAt();
  EXPECT_EQ(readText(share("status.yaml")), statusFile(deployed_at, {.rebooted = true,
                                                                     .add = true,
                                                                     .remove = true,
                                                                     .update = true,
                                                                     .override_ = true,
                                                                     .install = true,
                                                                     .uninstall = true}));
  // The units wait for the run after the reboot.
  EXPECT_FALSE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-web.service"));
  EXPECT_TRUE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-cron.service"));

  ProcessResult second = hostprep({"--all", "--reboot", "1"});
  // Unfinished: the network daemon cannot start in a chroot, and one image is missing.
  ASSERT_EQ(second.exit_status, 3) << second.err;
  Flags all = {.rebooted = true,
               .add = true,
               .remove = true,
               .update = true,
               .override_ = true,
               .install = true,
               .uninstall = true,
               .enable = true,
               .disable = true,
               .mask = true,
               .pull = true};
  // systemctl enables the network daemon's unit but cannot start it without a running systemd,
  // which only the "--now" of its command asks for.
  EXPECT_THAT(logMessages(second.err),
              ElementsAreArray(concat(
                  concat(kDnfHeader,
                         {
                             "Enabling systemd unit 'systemd-networkd.service'.",
                             "Error enabling systemd unit: exit status 1",
                             "Enabling systemd unit 'sample-web.service'.",
                             "Disabling systemd unit 'sample-cron.service'.",
                             "Masking systemd unit 'sample-print.service'.",
                             "Pulling Docker image 'registry.example.org/tools/toolbox:latest'.",
                             "Pulling Docker image 'registry.example.org/tools/missing:1.0'.",
                             "Error pulling Docker image: exit status 1",
                         }),
                  statusReport(deployed_at, all))));
  EXPECT_THAT(linkTarget("/etc/systemd/system/multi-user.target.wants/systemd-networkd.service"),
              ::testing::Optional(EndsWith("/systemd/system/systemd-networkd.service")));
  EXPECT_THAT(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-web.service"),
              ::testing::Optional(EndsWith("/systemd/system/sample-web.service")));
  EXPECT_FALSE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-cron.service"));
  EXPECT_EQ(linkTarget("/etc/systemd/system/sample-print.service"), "/dev/null");
  EXPECT_EQ(readText(root("/var/log/sandbox/engine.pulls")),
            "registry.example.org/tools/toolbox:latest\n");
  EXPECT_EQ(readText(root("/var/log/sandbox/power.calls")), "reboot\n");
  EXPECT_EQ(readText(share("status.yaml")), statusFile(deployed_at, all));
  EXPECT_EQ(packages(), after_first);

  ProcessResult third = hostprep({"--all", "--reboot", "1"});
  ASSERT_EQ(third.exit_status, 0) << third.err;
  EXPECT_THAT(logMessages(third.err),
              ElementsAreArray(concat(kDnfHeader, statusReport(deployed_at, all))));
  EXPECT_EQ(readText(share("status.yaml")), statusFile(deployed_at, all));
  EXPECT_EQ(readText(root("/var/log/sandbox/engine.pulls")),
            "registry.example.org/tools/toolbox:latest\n");
  EXPECT_EQ(readText(root("/var/log/sandbox/power.calls")), "reboot\n");
  EXPECT_EQ(packages(), after_first);
}

// dnf refuses the whole install when one name is unknown, so the task fails and stays
// unrecorded; the query before it sees the package that the swap pulled in. Without an engine
// behind its socket the real docker client fails every pull.
TEST_F(RealHostTest, DnfHostFailedInstallAndPullsStayUnrecorded) {
  writeText(share("hostprep.yaml"), R"(rpm_packages:
  install: [sample-editor-common, sample-htop, sample-nosuch]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
docker_images:
  pull: [registry.example.org/tools/toolbox:latest]
)");
  ASSERT_EQ(inside({"rm", "/run/docker.sock"}).exit_status, 0);

  ProcessResult run = hostprep({"--override", "--install", "--images", "--verbose"});
  ASSERT_EQ(run.exit_status, 3) << run.err;  // done, but unfinished
  Flags done = {.override_ = true};
  std::string deployed_at = deployedAt();
  EXPECT_THAT(logMessages(run.err),
              ElementsAreArray(
                  concat({"OS variant: ", "Config version: 0.0", "Internet connection is active.",
                          "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
                          "Package 'sample-editor-full' is not installed, installing...",
                          "Package 'sample-editor-full' installed!",
                          "Package 'sample-editor-common' is installed, skipping.",
                          "Installing packages: 'sample-htop, sample-nosuch'.",
                          "Error installing packages: sample-htop, sample-nosuch",
                          "Pulling Docker image 'registry.example.org/tools/toolbox:latest'.",
                          "Error pulling Docker image: exit status 1"},
                         statusReport(deployed_at, done))));
  // In verbose mode the tools' own words say why.
  EXPECT_THAT(run.err, HasSubstr("No match for argument: sample-nosuch"));
  EXPECT_THAT(run.err, HasSubstr("Cannot connect to the Docker daemon"));
  EXPECT_THAT(packages(),
              ElementsAre("sample-editor-common-1.0-1.noarch", "sample-editor-full-1.0-1.noarch",
                          "sample-nano-1.0-1.noarch", "sample-services-1.0-1.noarch",
                          "sample-tmux-1.0-1.noarch", "sample-tool-1.0-1.noarch"));
  EXPECT_EQ(readText(share("status.yaml")), statusFile(deployed_at, done));
}

// On an FCOS host the repositories are ostree remotes, handled by the real ostree; the package
// work goes to the recording rpm-ostree, with the real rpm deciding what is pending.
TEST_F(RealHostTest, FcosHostRemotesThroughRealOstree) {
  writeText(share("hostprep.yaml"), R"(variant: fcos
version: 2
rpm_repositories:
  add: [sample-new]
  remove: [sample-old, sample-never]
rpm_packages:
  install: [sample-htop, sample-tmux]
  uninstall: [sample-nano, sample-jq]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
)");
  ASSERT_EQ(trimmed(inside({"ostree", "remote", "list"}).out), "sample-old");
  std::vector<std::string> packages_before = packages();

  ProcessResult run =
      hostprep({"--repo", "--update", "--override", "--install", "--uninstall", "--verbose"});
  ASSERT_EQ(run.exit_status, 3) << run.err;  // the remote without an address is unfinished
  Flags done = {
      .remove = true, .update = true, .override_ = true, .install = true, .uninstall = true};
  std::string deployed_at = deployedAt();
  // ostree wants an address with every new remote, and the add command gives none.
  EXPECT_THAT(logMessages(run.err),
              ElementsAreArray(
                  concat({"OS variant: fcos",
                          "Config version: 2.0",
                          "Internet connection is active.",
                          "Repository 'sample-new' is not enabled, enabling...",
                          "Error enabling repository 'sample-new': exit status 1",
                          "Repository 'sample-old' is enabled, disabling...",
                          "Repository 'sample-old' disabled!",
                          "Repository 'sample-never' is enabled, disabling...",
                          "Repository 'sample-never' disabled!",
                          "Updating system...",
                          "System updated!",
                          "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
                          "Package 'sample-editor-full' is not installed, installing...",
                          "Package 'sample-editor-full' installed!",
                          "Package 'sample-tmux' is installed, skipping.",
                          "Installing packages: 'sample-htop'.",
                          "All packages successfully installed.",
                          "Package 'sample-jq' is not installed, skipping.",
                          "Uninstalling packages: 'sample-nano'.",
                          "Packages successfully uninstalled: 'sample-nano'."},
                         statusReport(deployed_at, done))));
  EXPECT_THAT(run.err, HasSubstr("error: NAME and URL must be specified"));
  EXPECT_EQ(trimmed(inside({"ostree", "remote", "list"}).out), "");
  EXPECT_EQ(readText(root("/var/log/sandbox/rpm-ostree.calls")),
            "update\n"
            "override remove sample-editor-minimal --install sample-editor-full\n"
            "install --idempotent sample-htop\n"
            "override remove sample-nano\n");
  // Nothing went through dnf.
  EXPECT_EQ(packages(), packages_before);
  EXPECT_EQ(readText(share("status.yaml")), statusFile(deployed_at, done));
}

}  // namespace
}  // namespace hostprep::testing
