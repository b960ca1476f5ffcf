/*
 * Drives a throw-away sandbox host through one shell script and reads its state back from outside
 * through ordinary file paths. SetUp starts the sandbox and derives two locations that the other
 * methods rely on: the shared directory, which carries the binary, its configuration and its
 * status file, and the sandbox's root as seen under /proc. A run of the binary goes from hostprep
 * to inside to script, which alone starts a process. The constants hold the package work and the
 * results the tests expect from it.
 */
#include "system/real_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace hostprep::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSandboxScript = HOSTPREP_TEST_SOURCE_DIR "/../scripts/real-sandbox";
// The sandbox's own file that stands over the kernel's boot id inside.
constexpr char kBootId[] = "/var/lib/sandbox/boot_id";

}  // namespace

// Strips newlines and blanks from the end only; leading ones and trailing tabs stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<std::string> iniValue(const std::string& text, const std::string& section,
                                    const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool in_section = false;
  // The key ends at the first "=" or blank and the value is matched lazily, so the last \s* takes
  // trailing blanks: "opts = a=b " gives "opts" and "a=b".
  const std::regex entry(R"(\s*([^=\s]+)\s*=\s*(.*?)\s*)");
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') {
      // The whole line must equal the header, so any other line that starts with "[" ends the
      // section.
      in_section = line == "[" + section + "]";
      continue;
    }
    std::smatch match;
    if (in_section && std::regex_match(line, match, entry) && match[1] == key) {
      return match[2].str();
    }
  }
  // Reached when the section or the key is missing; a key with nothing after its "=" returns an
  // empty string instead.
  return std::nullopt;
}

// A plain array needs no run-time initialization, so constants in other files can be built from it
// at start-up. It starts at column zero and ends with a newline, so that further sections can be
// appended.
const char kPackageWorkSections[] = R"(rpm_repositories:
  add: [sample-updates]
  remove: [sample-extras]
rpm_packages:
  install: [sample-htop, sample-tmux, sample-jq]
  uninstall: [sample-nano, sample-ed]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
)";

// The override stands before the install, as in the log lines, though the YAML lists it last.
const std::vector<LedgerEntry> kPackageWorkItems = {
    {"RpmRepositoriesAdd", {"sample-updates"}},
    {"RpmRepositoriesRemove", {"sample-extras"}},
    {"RpmPackagesOverride", {}, {{"sample-editor-minimal", "sample-editor-full"}}},
    {"RpmPackagesInstall", {"sample-htop", "sample-tmux", "sample-jq"}},
    {"RpmPackagesUninstall", {"sample-nano", "sample-ed"}},
};

std::string noLogindLine(const std::string& why) {
  return "Shutdown inhibitors cannot be asked (busctl --json=short call org.freedesktop.login1 "
         "/org/freedesktop/login1 org.freedesktop.login1.Manager ListInhibitors: " +
         why + "); the reboot goes on as asked.";
}

// The host starts with sample-tmux and without sample-ed, so three names to install shrink to two
// and two to uninstall shrink to one.
const std::vector<std::string> kPackageWorkLines = {
    "Repository 'sample-updates' is not enabled, enabling...",
    "Repository 'sample-updates' enabled!",
    "Repository 'sample-extras' is enabled, disabling...",
    "Repository 'sample-extras' disabled!",
    "Updating system...",
    "System updated!",
    "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
    "Package 'sample-editor-full' is not installed, installing...",
    "Package 'sample-editor-full' installed!",
    "Package 'sample-tmux' is installed, skipping.",
    "Installing packages: 'sample-htop, sample-jq'.",
    "All packages successfully installed.",
    "Package 'sample-ed' is not installed, skipping.",
    "Uninstalling packages: 'sample-nano'.",
    "Packages successfully uninstalled: 'sample-nano'.",
};

// sample-tool 1.1 comes only from the repository enabled first; sample-editor-full conflicts
// with sample-editor-minimal and brings sample-editor-common.
const std::vector<std::string> kPackagesAfterPackageWork = {
    "sample-editor-common-1.0-1.noarch", "sample-editor-full-1.0-1.noarch",
    "sample-htop-1.0-1.noarch",          "sample-jq-1.0-1.noarch",
    "sample-services-1.0-1.noarch",      "sample-tmux-1.0-1.noarch",
    "sample-tool-1.1-1.noarch"};

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

void RealHostTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
  // Set before the start, so that TearDown also stops a sandbox whose start failed; if the base
  // SetUp fails, it stays empty and nothing is stopped.
  sandbox_ = path("sandbox");
  std::vector<std::string> start = {"start"};
  if (!base_.empty()) start.insert(start.end(), {"--base", base_});
  start.push_back(sandbox_);
  ProcessResult started = script(start, 300s);
  ASSERT_EQ(started.exit_status, 0) << started.err;
  // With a holder pid of 4321, root("/etc/x") becomes "/proc/4321/root/etc/x". The path is good
  // only while that process lives.
  root_ = "/proc/" + trimmed(readFile(sandbox_ + "/holder.pid")) + "/root";
  std::filesystem::copy_file(HOSTPREP_BINARY, share("hostprep"));
}

void RealHostTest::TearDown() {
  if (!sandbox_.empty()) {
    ProcessResult stopped = script({"stop", sandbox_}, 60s);
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
  }
}

ProcessResult RealHostTest::inside(const std::vector<std::string>& command,
                                   std::chrono::milliseconds timeout) const {
  std::vector<std::string> args = {"run", sandbox_};
  args.insert(args.end(), command.begin(), command.end());
  return script(args, timeout);
}

// The options come last: {"--all"} reaches the script as run, the sandbox, the binary, --config
// and its file, --status and its file, then --all.
ProcessResult RealHostTest::hostprep(const std::vector<std::string>& options,
                                     std::chrono::milliseconds timeout) const {
  std::vector<std::string> command = {share("hostprep"), "--config", share("hostprep.yaml"),
                                      "--status", share("status.yaml")};
  command.insert(command.end(), options.begin(), options.end());
  return inside(command, timeout);
}

std::string RealHostTest::bootId() const { return trimmed(readFile(root(kBootId))); }

void RealHostTest::newBoot() const {
  ProcessResult renewed = script({"new-boot", sandbox_}, 60s);
  EXPECT_EQ(renewed.exit_status, 0) << renewed.err;
}

std::vector<std::string> RealHostTest::packages() const {
  std::vector<std::string> names;
  std::istringstream lines(inside({"rpm", "-qa"}).out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  // rpm promises no order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> RealHostTest::linkTarget(const std::string& path) const {
  std::error_code error;
  // Gives the link's text as stored, without following it; a missing path and one that is no
  // symlink both end as nullopt.
  std::filesystem::path target = std::filesystem::read_symlink(root(path), error);
  if (error) return std::nullopt;
  return target.string();
}

std::string RealHostTest::deployedAt() const {
  std::smatch match;
  // The match points into this string, so it must be a named variable that outlives the search.
  std::string text = readFile(share("status.yaml"));
  static const std::regex kLine("deployed_at: \"([^\"]*)\"");
  return std::regex_search(text, match, kLine) ? match[1].str() : "(none)";
}

std::string RealHostTest::askedAt() const {
  std::smatch match;
  std::string text = readFile(share("status.yaml"));
  static const std::regex kLine("asked_at: \"([^\"]*)\"");
  return std::regex_search(text, match, kLine) ? match[1].str() : "(none)";
}

ProcessResult RealHostTest::script(std::vector<std::string> args,
                                   std::chrono::milliseconds timeout) const {
  // The list starts with the program's own path, as argv does.
  args.insert(args.begin(), kSandboxScript);
  ProcessSpec spec;
  spec.program = kSandboxScript;
  spec.args = std::move(args);
  spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // Where the dnf5 base is kept and built from, as the fixture test that builds it saw them.
  for (const char* name : {"HOSTPREP_DNF5_BASE", "HOSTPREP_DEBIAN_MIRROR"}) {
    // An unset variable is left out rather than passed on as empty.
    if (const char* value = std::getenv(name)) spec.env.push_back(std::string(name) + "=" + value);
  }
  spec.cwd = "/";
  Process process(spec);
  return process.finish(timeout);
}

}  // namespace hostprep::testing
