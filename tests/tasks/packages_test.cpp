/*
 * Checks the tasks that install and remove RPM packages, using a fake runner. Both ask rpm about
 * the listed names, log a skip for those that need nothing and give the rest to a single dnf or
 * rpm-ostree command, chosen by the variant. The skip lines come before the batch line because the
 * batch is known once the queries are done. If no name is left, no command runs and the result is
 * false.
 */
#include "task_test.h"

namespace hostprep::testing {
namespace {

// Takes both lists so that a case can fill the one its task has to ignore: the empty install list
// is tried with git under Uninstall, and the other way round.
Config packages(std::string variant, std::vector<std::string> install,
                std::vector<std::string> uninstall) {
  Config config;
  config.Variant = std::move(variant);
  config.RpmPackages.Install = std::move(install);
  config.RpmPackages.Uninstall = std::move(uninstall);
  return config;
}

using PackagesTest = TaskTest;

// The variant is not trimmed: "fcos " with a trailing space leads to dnf. A name with a space in
// it, such as "vim enhanced", has to reach the command as one argument.
TEST_F(PackagesTest, InstallRpmPackages) {
  // Duplicates are neither merged nor asked about once. In the mixed list, four names give four
  // queries; git drops out, and "vim enhanced" stands in the command twice, in list order around
  // tmux.
  runCases(
      "RpmPackagesInstall",
      {
          {.label = "empty list asks nothing",
           .config = packages("fedora", {}, {"git"}),
           .lines = {},
           .calls = {},
           .result = false},
          {.label = "everything installed already",
           .config = packages("fedora", {"git", "vim"}, {}),
           .script = installedPackages({"git", "vim"}),
           .lines = {"Package 'git' is installed, skipping.",
                     "Package 'vim' is installed, skipping."},
           .calls = {rpmQuery("git"), rpmQuery("vim")},
           .result = false},
          {.label = "mixed fcos list: skips first, one command with the rest, duplicates kept",
           .config = packages("fcos", {"vim enhanced", "git", "tmux", "vim enhanced"}, {}),
           .verbose = true,
           .script = installedPackages({"git"}),
           .lines = {"Package 'git' is installed, skipping.",
                     "Installing packages: 'vim enhanced, tmux, vim enhanced'.",
                     "All packages successfully installed."},
           .calls = {rpmQuery("vim enhanced"),
                     rpmQuery("git"),
                     rpmQuery("tmux"),
                     rpmQuery("vim enhanced"),
                     {"rpm-ostree",
                      {"install", "--idempotent", "vim enhanced", "tmux", "vim enhanced"},
                      true}},
           .result = true},
          {.label = "single pending name on dnf",
           .config = packages("fcos ", {"git"}, {}),
           .script = installedPackages({}),
           .lines = {"Installing packages: 'git'.", "All packages successfully installed."},
           .calls = {rpmQuery("git"), {"dnf", {"-y", "-v", "install", "git"}, false}},
           .result = true},
          {.label = "failure names the packages, not the cause",
           .config = packages("fedora", {"git", "vim"}, {}),
           .script =
               [](FakeRunner& r) {
                 // Makes both names pending, so that the failing command gets the two of them.
                 installedPackages({})(r);
                 // The batch fails as a whole: the error line lists both names and .result is
                 // false. The text "exit status 1" does not appear in the log.
                 r.onProgram("dnf", Error{"exit status 1"});
               },
           .lines = {"Installing packages: 'git, vim'.", "Error installing packages: git, vim"},
           .calls = {rpmQuery("git"),
                     rpmQuery("vim"),
                     {"dnf", {"-y", "-v", "install", "git", "vim"}, false}},
           .result = false,
           .failed = true},
      });
}

// The mirror image of the install: a name is pending when rpm finds it. Of nano, emacs and ed,
// emacs is missing and skipped, so the command gets nano and ed. The success line repeats those
// names, where the install's line names none.
TEST_F(PackagesTest, UninstallRpmPackages) {
  runCases("RpmPackagesUninstall",
           {
               {.label = "empty list asks nothing",
                .config = packages("fedora", {"git"}, {}),
                .lines = {},
                .calls = {},
                .result = false},
               {.label = "nothing installed",
                .config = packages("fcos", {}, {"git"}),
                .script = installedPackages({}),
                .lines = {"Package 'git' is not installed, skipping."},
                .calls = {rpmQuery("git")},
                .result = false},
               {.label = "mixed dnf list names the removed packages on success",
                .config = packages("fedora", {}, {"nano", "emacs", "ed"}),
                .verbose = true,
                .script = installedPackages({"nano", "ed"}),
                .lines = {"Package 'emacs' is not installed, skipping.",
                          "Uninstalling packages: 'nano, ed'.",
                          "Packages successfully uninstalled: 'nano, ed'."},
                .calls = {rpmQuery("nano"),
                          rpmQuery("emacs"),
                          rpmQuery("ed"),
                          {"dnf", {"-y", "-v", "remove", "nano", "ed"}, true}},
                .result = true},
               {.label = "fcos failure gives the cause, not the packages",
                .config = packages("fcos", {}, {"nano"}),
                .script =
                    [](FakeRunner& r) {
                      // nano has to be found installed, or it would be skipped and the failing
                      // command not reached.
                      installedPackages({"nano"})(r);
                      // Fails rpm-ostree whatever its arguments, while the query goes to rpm and
                      // is not affected. The error line gives the runner's text; the package is
                      // named in the line before it.
                      r.onProgram("rpm-ostree", Error{"signal: terminated"});
                    },
                .lines = {"Uninstalling packages: 'nano'.",
                          "Error uninstalling packages: signal: terminated"},
                .calls = {rpmQuery("nano"), {"rpm-ostree", {"override", "remove", "nano"}, false}},
                .result = false,
                .failed = true},
           });
}

}  // namespace
}  // namespace hostprep::testing
