/*
 * Checks how the RpmPackagesOverride task replaces one package with another, with a fake runner
 * giving the answers. For a pair it asks rpm about the target, then either skips the pair or runs
 * one command: rpm-ostree for the fcos variant, dnf swap for the other variants tried. The table
 * compares log lines, calls and both flags through skips, failures and a repeated target.
 */
#include "task_test.h"

namespace hostprep::testing {
namespace {

// The variant picks the tool and is matched by exact case: "fcos" leads to rpm-ostree, while
// "FCOS", "fedora" and an empty string lead to dnf.
Config overrides(std::string variant, std::vector<OverridePair> pairs) {
  Config config;
  config.Variant = std::move(variant);
  config.RpmPackages.Override = std::move(pairs);
  return config;
}

// The arguments hold no -v even for a verbose call; the flag is handed to the runner separately.
RunCall dnfSwap(const std::string& from, const std::string& to, bool verbose = false) {
  return {"dnf", {"-y", "swap", from, to}, verbose};
}

using OverridesTest = TaskTest;

// Pairs are handled one at a time, with query and swap for one before the query for the next,
// unlike the batched install. .result says that some swap succeeded and .failed that some swap
// failed, so a mixed list sets both. An empty list still logs a line.
TEST_F(OverridesTest, OverrideRpmPackages) {
  runCases(
      "RpmPackagesOverride",
      {
          {.label = "empty list says so and asks nothing",
           .config = overrides("fcos", {}),
           .lines = {"No RPM package overrides defined, skipping."},
           .calls = {},
           .result = false},
          {.label = "targets already installed: no command",
           .config = overrides("fedora", {{"nano", "vim"}, {"a", "b"}}),
           .script = installedPackages({"vim", "b"}),
           .lines = {"Overriding package 'nano' with 'vim'.",
                     "Package 'vim' is installed, skipping.", "Overriding package 'a' with 'b'.",
                     "Package 'b' is installed, skipping."},
           .calls = {rpmQuery("vim"), rpmQuery("b")},
           .result = false},
          {.label = "dnf swap without -v; only the target is asked about; query stays quiet",
           .config = overrides("fedora", {{"nano", "vim enhanced"}}),
           .verbose = true,
           .script = installedPackages({"nano"}),
           .lines = {"Overriding package 'nano' with 'vim enhanced'.",
                     "Package 'vim enhanced' is not installed, installing...",
                     "Package 'vim enhanced' installed!"},
           .calls = {rpmQuery("vim enhanced"), dnfSwap("nano", "vim enhanced", true)},
           .result = true},
          {.label = "fcos removes the source and installs the target in one command",
           .config = overrides("fcos", {{"nano", "vim"}}),
           .script = installedPackages({}),
           .lines = {"Overriding package 'nano' with 'vim'.",
                     "Package 'vim' is not installed, installing...", "Package 'vim' installed!"},
           .calls = {rpmQuery("vim"),
                     {"rpm-ostree", {"override", "remove", "nano", "--install", "vim"}, false}},
           .result = true},
          {.label = "second of three fails, the third is still handled",
           .config = overrides("FCOS", {{"a", "x"}, {"b", "y"}, {"c", "z"}}),
           .script =
               [](FakeRunner& r) {
                 // No target counts as installed, so all three pairs get as far as their swap.
                 installedPackages({})(r);
                 // The arguments come from dnfSwap, so the scripted call and the expected one stay
                 // the same. The swaps to x and z succeed around the failing one, which makes both
                 // flags true.
                 r.onCall("dnf", dnfSwap("b", "y").args, Error{"exit status 1"});
               },
           .lines = {"Overriding package 'a' with 'x'.",
                     "Package 'x' is not installed, installing...", "Package 'x' installed!",
                     "Overriding package 'b' with 'y'.",
                     "Package 'y' is not installed, installing...",
                     "Error installing package 'y': exit status 1",
                     "Overriding package 'c' with 'z'.",
                     "Package 'z' is not installed, installing...", "Package 'z' installed!"},
           .calls = {rpmQuery("x"), dnfSwap("a", "x"), rpmQuery("y"), dnfSwap("b", "y"),
                     rpmQuery("z"), dnfSwap("c", "z")},
           .result = true,
           .failed = true},
          {.label = "every swap fails",
           .config = overrides("", {{"a", "x"}}),
           .script =
               [](FakeRunner& r) {
                 // The target has to be missing, or the pair would be skipped before dnf is tried.
                 installedPackages({})(r);
                 // Answers dnf whatever its arguments. With a single pair nothing succeeds, so
                 // .result stays false, and the runner's text ends up unchanged in the error line.
                 r.onProgram("dnf", Error{"exec: \"dnf\": executable file not found in $PATH"});
               },
           .lines = {"Overriding package 'a' with 'x'.",
                     "Package 'x' is not installed, installing...",
                     "Error installing package 'x': exec: \"dnf\": executable file not found in "
                     "$PATH"},
           .calls = {rpmQuery("x"), dnfSwap("a", "x")},
           .result = false,
           .failed = true},
          {.label = "a target put in place by an earlier pair is asked again and skipped",
           .config = overrides("fedora", {{"a", "x"}, {"b", "x"}}),
           .script =
               [](FakeRunner& r) {
                 // Answers for the same call are used in turn: this one serves the query before
                 // the first swap, the next one the query after it.
                 r.onCall("rpm", {"-q", "x"}, notInstalled());
                 // An empty answer is a success, which the task reads as installed. The second
                 // pair is skipped because the task asks rpm again; if it kept the first answer,
                 // it would swap b for x as well.
                 r.onCall("rpm", {"-q", "x"}, {});
               },
           .lines = {"Overriding package 'a' with 'x'.",
                     "Package 'x' is not installed, installing...", "Package 'x' installed!",
                     "Overriding package 'b' with 'x'.", "Package 'x' is installed, skipping."},
           .calls = {rpmQuery("x"), dnfSwap("a", "x"), rpmQuery("x")},
           .result = true},
      });
}

}  // namespace
}  // namespace hostprep::testing
