/*
 * Checks which command hostprep builds for each package operation on the three kinds of host, and
 * how it finds out which kind it is on. The first test compares whole argument vectors from a
 * table and runs nothing. The others lay out files and links in a scratch directory, point PATH at
 * it and ask detectPackageTools. What they fix is that the file name at the end of the links
 * behind `dnf` decides between the two dnf forms.
 */
#include "runner/package_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/scratch_dir.h"

namespace hostprep {

// Shows each argument in brackets, so that a blank inside one is visible in a failure.
static void PrintTo(const Command& command, std::ostream* out) {
  *out << command.program;
  for (const std::string& arg : command.args) *out << " [" << arg << "]";
}

namespace {

constexpr PackageTools kDnf = PackageTools::kDnf;
constexpr PackageTools kDnf5 = PackageTools::kDnf5;
constexpr PackageTools kOstree = PackageTools::kOstree;

TEST(PackageCommandsTest, BuildsEveryVectorForEachKindOfHost) {
  // A name with a blank and a repeated name: both must reach the command as given, in the same
  // order, neither split nor reduced to one.
  const std::vector<std::string> names = {"vim enhanced", "git", "vim enhanced"};
  // `built` is filled while the table is set up, so all commands exist before the first
  // comparison. In the rows, "my repo; rm -rf /" stays one argument, and dnf5 joins the name and
  // value into one word, as in "epel.enabled=0". The -v given to dnf for update, install and
  // remove is absent from the dnf5 forms.
  struct Case {
    const char* label;
    Command built;
    Command expected;
  } cases[] = {
      {"enable dnf",
       enableRepositoryCommand(kDnf, "my repo; rm -rf /"),
       {"dnf", {"-y", "config-manager", "--set-enabled", "my repo; rm -rf /"}}},
      {"enable dnf5",
       enableRepositoryCommand(kDnf5, "updates-testing"),
       {"dnf",
        {"-y", "config-manager", "setopt", "--create-missing-dir", "updates-testing.enabled=1"}}},
      {"enable fcos",
       enableRepositoryCommand(kOstree, "my repo"),
       {"ostree", {"remote", "add", "my repo"}}},
      {"disable dnf",
       disableRepositoryCommand(kDnf, "epel"),
       {"dnf", {"-y", "config-manager", "--set-disabled", "epel"}}},
      {"disable dnf5",
       disableRepositoryCommand(kDnf5, "epel"),
       {"dnf", {"-y", "config-manager", "setopt", "--create-missing-dir", "epel.enabled=0"}}},
      {"disable fcos",
       disableRepositoryCommand(kOstree, "epel"),
       {"ostree", {"remote", "delete", "--if-exists", "epel"}}},
      {"update dnf", updateSystemCommand(kDnf), {"dnf", {"-y", "-v", "update"}}},
      {"update dnf5", updateSystemCommand(kDnf5), {"dnf", {"-y", "upgrade"}}},
      {"update fcos", updateSystemCommand(kOstree), {"rpm-ostree", {"update"}}},
      // Never --apply, which would reboot behind the reboot rule's back.
      {"image upgrade dnf", upgradeImageCommand(kDnf), {"bootc", {"upgrade"}}},
      {"image upgrade fcos", upgradeImageCommand(kOstree), {"bootc", {"upgrade"}}},
      {"swap dnf",
       swapPackageCommand(kDnf, "nano", "vim enhanced"),
       {"dnf", {"-y", "swap", "nano", "vim enhanced"}}},
      {"swap dnf5",
       swapPackageCommand(kDnf5, "nano", "vim enhanced"),
       {"dnf", {"-y", "swap", "nano", "vim enhanced"}}},
      {"swap fcos",
       swapPackageCommand(kOstree, "nano", "vim enhanced"),
       {"rpm-ostree", {"override", "remove", "nano", "--install", "vim enhanced"}}},
      {"install dnf",
       installPackagesCommand(kDnf, names),
       {"dnf", {"-y", "-v", "install", "vim enhanced", "git", "vim enhanced"}}},
      {"install dnf5",
       installPackagesCommand(kDnf5, names),
       {"dnf", {"-y", "install", "vim enhanced", "git", "vim enhanced"}}},
      {"install fcos",
       installPackagesCommand(kOstree, names),
       {"rpm-ostree", {"install", "--idempotent", "vim enhanced", "git", "vim enhanced"}}},
      {"remove dnf", removePackagesCommand(kDnf, {"git"}), {"dnf", {"-y", "-v", "remove", "git"}}},
      {"remove dnf5", removePackagesCommand(kDnf5, {"git"}), {"dnf", {"-y", "remove", "git"}}},
      {"remove fcos",
       removePackagesCommand(kOstree, names),
       {"rpm-ostree", {"override", "remove", "vim enhanced", "git", "vim enhanced"}}},
  };
  for (const Case& c : cases) {
    // A mismatch is printed through PrintTo above.
    EXPECT_EQ(c.built, c.expected) << c.label;
  }
}

// A PATH of its own holding whatever `dnf` the case lays out.
class DetectPackageToolsTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    // The base class has to run first because the paths below are built from `dir_`. If its setup
    // fails, this one stops here instead of creating directories in the wrong place.
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/libexec");
    // Replaces PATH instead of extending it, so a dnf installed on the machine running the tests
    // cannot be found.
    setenv("PATH", (dir_ + "/bin").c_str(), 1);
  }
  void executable(const std::string& relative) {
    std::ofstream(dir_ + "/" + relative) << "#!/bin/sh\n";
    // A file made by ofstream has no execute permission, so it has to be added. The temporary
    // stream above is already closed by then.
    chmod((dir_ + "/" + relative).c_str(), 0755);
  }
  // `target` is stored as written, and a relative one is resolved from the directory of the link,
  // not from `dir_`: "../libexec/dnf5" in bin leads to libexec.
  void link(const std::string& target, const std::string& relative) {
    std::filesystem::create_symlink(target, dir_ + "/" + relative);
  }

  // As a member it is constructed before SetUp runs, while PATH still has its outside value.
  testing::SavedEnvironment saved_path_{{"PATH"}};
};

// `dnf` leads to `dnf-current`, which leads to libexec/dnf5. Following just one link would end at
// "dnf-current" and give kDnf, so the whole chain has to be resolved.
TEST_F(DetectPackageToolsTest, Dnf5ThroughAChainOfLinks) {
  executable("libexec/dnf5");
  link("../libexec/dnf5", "bin/dnf-current");
  link("dnf-current", "bin/dnf");
  EXPECT_EQ(detectPackageTools(false), kDnf5);
  EXPECT_EQ(detectPackageTools(true), kOstree) << "the fcos variant never uses dnf";
}

TEST_F(DetectPackageToolsTest, EveryOtherDnfKeepsTheDnf4Forms) {
  // Asked before anything is put into bin: finding no dnf is not an error but yields kDnf.
  EXPECT_EQ(detectPackageTools(false), kDnf) << "no dnf at all";
  executable("bin/dnf-3");
  link("dnf-3", "bin/dnf");
  EXPECT_EQ(detectPackageTools(false), kDnf) << "dnf 4 behind a link";
  executable("bin/dnf5");  // installed beside it, but not what `dnf` runs
  EXPECT_EQ(detectPackageTools(false), kDnf);
}

TEST_F(DetectPackageToolsTest, OnlyTheFileNameCounts) {
  std::filesystem::create_directories(dir_ + "/dnf5");
  executable("dnf5/dnf");
  // PATH now names a directory called dnf5 whose program is plain `dnf`. Searching the full path
  // for "dnf5" would be fooled by this.
  setenv("PATH", (dir_ + "/dnf5").c_str(), 1);
  EXPECT_EQ(detectPackageTools(false), kDnf) << "a directory named dnf5 is not the file";
  executable("bin/dnf5.sh");
  link("dnf5.sh", "bin/dnf");
  // Back to bin, since dnf5/dnf still exists and would otherwise be the one found.
  setenv("PATH", (dir_ + "/bin").c_str(), 1);
  EXPECT_EQ(detectPackageTools(false), kDnf) << "the name must be exactly dnf5";
}

}  // namespace
}  // namespace hostprep
