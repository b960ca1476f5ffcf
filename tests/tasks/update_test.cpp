/*
 * Runs the system update task against a fake runner and checks which single command it issues. The
 * variant selects dnf or rpm-ostree, but a host marked for an image upgrade gets bootc whatever
 * the variant says. Success and failure exclude each other here, as there is only one command to
 * succeed or fail.
 */
#include "task_test.h"

namespace hostprep::testing {
namespace {

// Only the variant is set; the update task has no list of items to work through.
Config variant(std::string name) {
  Config config;
  config.Variant = std::move(name);
  return config;
}

using UpdateTest = TaskTest;

TEST_F(UpdateTest, UpdateRpmPackages) {
  // The "-v" is a fixed argument of the dnf update, unrelated to the verbose setting, which is the
  // separate last field and is false here.
  const RunCall dnf_update = {"dnf", {"-y", "-v", "update"}, false};
  // In the two image cases the variants are "fcos" and "fedora", so the fixture passes ostree
  // tools in one and dnf tools in the other, and both must still end in "bootc upgrade".
  runCases("RpmPackagesUpdate",
           {
               {.label = "dnf carries its own -v while quiet",
                .config = variant("fedora"),
                .lines = {"Updating system...", "System updated!"},
                .calls = {dnf_update},
                .result = true},
               {.label = "fcos, verbose changes no argument",
                .config = variant("fcos"),
                .verbose = true,
                .lines = {"Updating system...", "System updated!"},
                .calls = {{"rpm-ostree", {"update"}, true}},
                .result = true},
               {.label = "capitals select dnf",
                .config = variant("FCOS"),
                .lines = {"Updating system...", "System updated!"},
                .calls = {dnf_update},
                .result = true},
               {.label = "an image-mode host whose update is the image's upgrade, on any tools",
                .config = variant("fcos"),
                .lines = {"Updating system...", "System updated!"},
                .calls = {{"bootc", {"upgrade"}, false}},
                .result = true,
                .upgrade_image = true},
               {.label = "a failed image upgrade is a failed update",
                .config = variant("fedora"),
                .script = [](FakeRunner& r) { r.onProgram("bootc", Error{"exit status 1"}); },
                .lines = {"Updating system...", "Error updating system: exit status 1"},
                .calls = {{"bootc", {"upgrade"}, false}},
                .result = false,
                .failed = true,
                .upgrade_image = true},
               {.label = "failure gives the cause on one line",
                .config = variant(""),
                .script = [](FakeRunner& r) { r.onProgram("dnf", Error{"exit status 1"}); },
                .lines = {"Updating system...", "Error updating system: exit status 1"},
                .calls = {dnf_update},
                .result = false,
                .failed = true},
           });
}

}  // namespace
}  // namespace hostprep::testing
