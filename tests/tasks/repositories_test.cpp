/*
 * Runs the tasks that add and remove package repositories against a fake runner and compares their
 * log lines, commands and result flags. The tables go through runCases of the shared fixture,
 * which derives the package tools from the configured variant because no case here names its own.
 * Only the exact text "fcos" leads to ostree; the other spellings tried, the empty one included,
 * lead to dnf. Each listed name gets its own command, and a failure does not keep the later names
 * from being handled.
 */
#include "task_test.h"

namespace hostprep::testing {
namespace {

// Both lists are in one configuration so that a case can fill the list its task must ignore: the
// "empty list" cases put "epel" in the opposite one and expect no command.
Config repositories(std::string variant, std::vector<std::string> add,
                    std::vector<std::string> remove = {}) {
  Config config;
  config.Variant = std::move(variant);
  config.RpmRepositories.Add = std::move(add);
  config.RpmRepositories.Remove = std::move(remove);
  return config;
}

// The expected dnf call for enabling one repository. The verbose flag is part of the recorded
// call, not an argument to dnf, so a verbose case differs only in that field.
RunCall dnfEnable(const std::string& name, bool verbose = false) {
  return {"dnf", {"-y", "config-manager", "--set-enabled", name}, verbose};
}

using RepositoriesTest = TaskTest;

// The exact list of calls also shows that the state of a repository is not queried first: the
// enabling command is the only one per name. Progress and failure are separate flags. With "a",
// "b" and "c" where only "b" fails, both are true; when every command fails, progress is false. A
// name listed twice is run and logged twice, and blanks or shell characters in a name stay within
// one argument.
TEST_F(RepositoriesTest, AddRepositories) {
  runCases(
      "RpmRepositoriesAdd",
      {
          {.label = "empty list",
           .config = repositories("dnf", {}, {"epel"}),
           .lines = {},
           .calls = {},
           .result = false},
          {.label = "exact fcos adds an ostree remote without an address",
           .config = repositories("fcos", {"updates"}),
           .lines = {"Repository 'updates' is not enabled, enabling...",
                     "Repository 'updates' enabled!"},
           .calls = {{"ostree", {"remote", "add", "updates"}, false}},
           .result = true},
          {.label = "capitals select dnf",
           .config = repositories("FCOS", {"updates"}),
           .lines = {"Repository 'updates' is not enabled, enabling...",
                     "Repository 'updates' enabled!"},
           .calls = {dnfEnable("updates")},
           .result = true},
          {.label = "trailing blank selects dnf, verbose passed through",
           .config = repositories("fcos ", {"updates"}),
           .verbose = true,
           .lines = {"Repository 'updates' is not enabled, enabling...",
                     "Repository 'updates' enabled!"},
           .calls = {dnfEnable("updates", true)},
           .result = true},
          {.label = "second of three fails",
           .config = repositories("", {"a", "b", "c"}),
           .script =
               [](FakeRunner& r) { r.onCall("dnf", dnfEnable("b").args, Error{"exit status 1"}); },
           .lines = {"Repository 'a' is not enabled, enabling...", "Repository 'a' enabled!",
                     "Repository 'b' is not enabled, enabling...",
                     "Error enabling repository 'b': exit status 1",
                     "Repository 'c' is not enabled, enabling...", "Repository 'c' enabled!"},
           .calls = {dnfEnable("a"), dnfEnable("b"), dnfEnable("c")},
           .result = true,
           .failed = true},
          {.label = "every command fails",
           .config = repositories("fedora", {"a", "b"}),
           .script =
               [](FakeRunner& r) {
                 // onProgram answers every dnf call with this error, whatever its arguments,
                 // whereas onCall in the case above fails a single argument list and leaves the
                 // others to succeed.
                 r.onProgram("dnf", Error{"exec: \"dnf\": executable file not found in $PATH"});
               },
           .lines = {"Repository 'a' is not enabled, enabling...",
                     "Error enabling repository 'a': exec: \"dnf\": executable file not "
                     "found in $PATH",
                     "Repository 'b' is not enabled, enabling...",
                     "Error enabling repository 'b': exec: \"dnf\": executable file not "
                     "found in $PATH"},
           .calls = {dnfEnable("a"), dnfEnable("b")},
           .result = false,
           .failed = true},
          {.label = "duplicate handled twice; odd names stay one argument, printed as is",
           .config = repositories("fcos", {"my repo; $(id) %s", "my repo; $(id) %s"}),
           .lines = {"Repository 'my repo; $(id) %s' is not enabled, enabling...",
                     "Repository 'my repo; $(id) %s' enabled!",
                     "Repository 'my repo; $(id) %s' is not enabled, enabling...",
                     "Repository 'my repo; $(id) %s' enabled!"},
           .calls = {{"ostree", {"remote", "add", "my repo; $(id) %s"}, false},
                     {"ostree", {"remote", "add", "my repo; $(id) %s"}, false}},
           .result = true},
      });
}

// Removal follows the same pattern as adding: dnf disables the repository, ostree deletes the
// remote, and a failed name is logged with its cause before the next one is tried.
TEST_F(RepositoriesTest, RemoveRepositories) {
  // Expected call for "b" in the mixed case below. Its last field is true because that case runs
  // verbose; the quiet case further down expects false.
  RunCall remote_delete = {"ostree", {"remote", "delete", "--if-exists", "b"}, true};
  runCases(
      "RpmRepositoriesRemove",
      {
          {.label = "empty list",
           .config = repositories("fcos", {"epel"}, {}),
           .lines = {},
           .calls = {},
           .result = false},
          {.label = "dnf disables",
           .config = repositories("rhel", {}, {"epel"}),
           .lines = {"Repository 'epel' is enabled, disabling...", "Repository 'epel' disabled!"},
           .calls = {{"dnf", {"-y", "config-manager", "--set-disabled", "epel"}, false}},
           .result = true},
          {.label = "fcos deletes the remote; a failure names the repository and the cause",
           .config = repositories("fcos", {}, {"a", "b"}),
           .verbose = true,
           .script =
               [](FakeRunner& r) {
                 // Only the deletion of "a" fails. "b" has no answer of its own and succeeds,
                 // which is what makes the case report progress and failure together.
                 r.onCall("ostree", {"remote", "delete", "--if-exists", "a"},
                          Error{"signal: killed"});
               },
           .lines = {"Repository 'a' is enabled, disabling...",
                     "Error disabling repository 'a': signal: killed",
                     "Repository 'b' is enabled, disabling...", "Repository 'b' disabled!"},
           .calls = {{"ostree", {"remote", "delete", "--if-exists", "a"}, true}, remote_delete},
           .result = true,
           .failed = true},
          {.label = "every command fails",
           .config = repositories("fcos", {}, {"a"}),
           .script = [](FakeRunner& r) { r.onProgram("ostree", Error{"exit status 2"}); },
           .lines = {"Repository 'a' is enabled, disabling...",
                     "Error disabling repository 'a': exit status 2"},
           .calls = {{"ostree", {"remote", "delete", "--if-exists", "a"}, false}},
           .result = false,
           .failed = true},
      });
}

}  // namespace
}  // namespace hostprep::testing
