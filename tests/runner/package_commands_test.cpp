#include "runner/package_commands.h"

#include <gtest/gtest.h>

namespace hostprep {

// Shows each argument in brackets, so that a blank inside one is visible in a failure.
static void PrintTo(const Command& command, std::ostream* out) {
  *out << command.program;
  for (const std::string& arg : command.args) *out << " [" << arg << "]";
}

namespace {

TEST(PackageCommandsTest, BuildsEveryVectorForBothVariants) {
  const std::vector<std::string> names = {"vim enhanced", "git", "vim enhanced"};
  struct Case {
    const char* label;
    Command built;
    Command expected;
  } cases[] = {
      {"enable dnf",
       enableRepositoryCommand(false, "my repo; rm -rf /"),
       {"dnf", {"-y", "config-manager", "--set-enabled", "my repo; rm -rf /"}}},
      {"enable fcos",
       enableRepositoryCommand(true, "my repo"),
       {"ostree", {"remote", "add", "my repo"}}},
      {"disable dnf",
       disableRepositoryCommand(false, "epel"),
       {"dnf", {"-y", "config-manager", "--set-disabled", "epel"}}},
      {"disable fcos",
       disableRepositoryCommand(true, "epel"),
       {"ostree", {"remote", "delete", "--if-exists", "epel"}}},
      {"update dnf", updateSystemCommand(false), {"dnf", {"-y", "-v", "update"}}},
      {"update fcos", updateSystemCommand(true), {"rpm-ostree", {"update"}}},
      {"swap dnf",
       swapPackageCommand(false, "nano", "vim enhanced"),
       {"dnf", {"-y", "swap", "nano", "vim enhanced"}}},
      {"swap fcos",
       swapPackageCommand(true, "nano", "vim enhanced"),
       {"rpm-ostree", {"override", "remove", "nano", "--install", "vim enhanced"}}},
      {"install dnf",
       installPackagesCommand(false, names),
       {"dnf", {"-y", "-v", "install", "vim enhanced", "git", "vim enhanced"}}},
      {"install fcos",
       installPackagesCommand(true, names),
       {"rpm-ostree", {"install", "--idempotent", "vim enhanced", "git", "vim enhanced"}}},
      {"remove dnf", removePackagesCommand(false, {"git"}), {"dnf", {"-y", "-v", "remove", "git"}}},
      {"remove fcos",
       removePackagesCommand(true, names),
       {"rpm-ostree", {"override", "remove", "vim enhanced", "git", "vim enhanced"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.built, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace hostprep
