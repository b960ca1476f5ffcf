#ifndef HOSTPREP_TESTS_SYSTEM_REAL_HOST_H_
#define HOSTPREP_TESTS_SYSTEM_REAL_HOST_H_

// What the system tests share: a throw-away RPM host that scripts/real-sandbox makes inside this
// machine (its header describes the bases, packages, repositories and units there), and the
// sample configuration's package work with what it leaves behind.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/sandbox.h"
#include "support/scratch_dir.h"
#include "support/written_forms.h"

namespace hostprep::testing {

std::string trimmed(std::string text);

// The value of `key` in section [`section`] of an INI-style repository file.
std::optional<std::string> iniValue(const std::string& text, const std::string& section,
                                    const std::string& key);

// The package work of the sample configuration that the dnf hosts' first runs share
// (sample-updates added, sample-extras removed, the update, the swap of sample-editor-minimal for
// sample-editor-full, sample-htop, sample-tmux and sample-jq installed, sample-nano and
// sample-ed removed): its two sections of YAML, its log lines, the same on every dnf host, and
// `rpm -qa` after it.
extern const char kPackageWorkSections[];
// What each slot of kPackageWorkSections lists: its ledger entry once recorded.
extern const std::vector<LedgerEntry> kPackageWorkItems;
extern const std::vector<std::string> kPackageWorkLines;
// Where the reboot is due: the sandbox has no system bus (as a chroot has none), so logind's
// locks on the shutdown cannot be asked, and the run says so and reboots as asked. `why` is
// busctl's failure: the dnf 4 root has busctl and no bus, the dnf5 root no busctl.
std::string noLogindLine(const std::string& why);
inline const std::string kNoBus =
    "exit status 1 (Failed to connect to bus: No such file or directory)";
inline const std::string kNoBusctl = "exec: \"busctl\": executable file not found in $PATH";
extern const std::vector<std::string> kPackagesAfterPackageWork;

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail);

// One sandbox per test: the tests change the host, and each starts from the same one.
class RealHostTest : public ScratchDirTest {
 protected:
  RealHostTest() = default;
  // `base`: the sandbox's base other than the default (scripts/real-sandbox --base).
  explicit RealHostTest(std::string base) : base_(std::move(base)) {}

  void SetUp() override;
  void TearDown() override;

  // A file handed over between the test and the sandbox: the same path inside and out.
  std::string share(const std::string& name) const { return sandbox_ + "/share/" + name; }
  // A path of the sandbox's file system, seen from outside.
  std::string root(const std::string& path) const { return root_ + path; }

  // A command run as root inside the sandbox, with the loopback proxy in HTTP_PROXY.
  ProcessResult inside(const std::vector<std::string>& command,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
  // The built binary run inside on share("hostprep.yaml") and share("status.yaml").
  ProcessResult hostprep(const std::vector<std::string>& options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(180)) const;

  // The sandbox's current boot id, which its runs read as the kernel's, without the newline.
  std::string bootId() const;
  // Starts a new boot, as a reboot that hostprep's caller makes (--reboot-by-caller) would.
  void newBoot() const;

  // `rpm -qa`, sorted: every installed package as NAME-VERSION-RELEASE.ARCH.
  std::vector<std::string> packages() const;
  std::optional<std::string> linkTarget(const std::string& path) const;
  std::string deployedAt() const;
  // The time the status file's reboot record was asked at, as written; "(none)" without one.
  std::string askedAt() const;

 private:
  ProcessResult script(std::vector<std::string> args, std::chrono::milliseconds timeout) const;

  std::string base_;
  std::string sandbox_;  // the sandbox's own directory, in the scratch directory
  std::string root_;
};

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SYSTEM_REAL_HOST_H_
