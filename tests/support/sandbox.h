#ifndef HOSTPREP_TESTS_SUPPORT_SANDBOX_H_
#define HOSTPREP_TESTS_SUPPORT_SANDBOX_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace hostprep::testing {

// The host tools a sandbox stands in for.
inline const std::vector<std::string> kStandInTools = {
    "rpm", "dnf", "ostree", "rpm-ostree", "systemctl", "busctl", "docker"};
// Tools that only some hosts have, which a sandbox lacks until a test adds them (addTool): with
// bootc on the path, a run asks it whether the host runs from a container image.
inline const std::vector<std::string> kOptionalStandInTools = {"bootc"};

// A fresh temporary directory that plays a host: bin/ holds a copy of the stand-in tool script
// under each name of kStandInTools, and the control files the script reads (calls.log,
// installed, rules, gate, and the output-N files of the output rules) live at its top. Removed with
// everything in it on destruction.
//
// The host's boot is the file boot_id at its top, a random id in the kernel's form: the runs of
// HostprepRun see it as /proc/sys/kernel/random/boot_id, and a stand-in `systemctl reboot` that
// succeeds writes a fresh one, so that the run after a reboot is in a boot of its own.
class Sandbox {
 public:
  // `stand_in_script` is the path of the stand-in tool script to copy into bin/.
  explicit Sandbox(const std::string& stand_in_script);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string bin() const { return root_ + "/bin"; }
  // `relative` below the sandbox's root.
  std::string path(const std::string& relative) const;

  void writeFile(const std::string& relative, const std::string& content) const;
  // The content, or nullopt when the file cannot be read (missing, among others).
  std::optional<std::string> readFile(const std::string& relative) const;
  bool exists(const std::string& relative) const;

  // The packages that `rpm -q` reports as installed.
  void setInstalled(const std::vector<std::string>& packages) const;
  // Calls whose logged line matches the shell pattern `pattern` exit with `status`.
  void addExitRule(int status, const std::string& pattern) const;
  // Calls matching `pattern` print `output` (text, no NUL) on standard output, exactly, instead of
  // "TOOL: stdout"; the exit rules still decide their status. The first rule added that matches
  // a call wins.
  void addOutputRule(const std::string& pattern, const std::string& output) const;
  // Calls matching `pattern` wait until releaseGate() before they exit.
  void addGateRule(const std::string& pattern) const;
  // Waits until a stand-in is waiting at the gate, then lets it go on. False when none arrived
  // within `timeout`.
  bool releaseGate(std::chrono::milliseconds timeout) const;
  // Removes a stand-in, so that the host lacks that tool.
  void removeTool(const std::string& tool) const;
  // Adds the stand-in under the name `tool` (one of kOptionalStandInTools).
  void addTool(const std::string& tool) const;

  // The calls recorded so far, each the tool's name followed by its arguments.
  std::vector<std::vector<std::string>> calls() const;

  // The file that a run sees as the kernel's boot id.
  std::string bootIdFile() const { return path("boot_id"); }
  // The current boot's id, without the newline that ends the file.
  std::string bootId() const;
  // Starts a new boot, as a reboot the caller makes (--reboot-by-caller) would: a fresh id, written
  // in place, so that a run still going on sees it too.
  void newBoot() const;

  // Gives the whole tree to `uid`:`gid`.
  void chownTree(uid_t uid, gid_t gid) const;

 private:
  std::string root_;
  std::string script_;  // the stand-in tool script
};

// Parses the calls log written by the stand-in tool script. Malformed lines are kept whole as
// a one-word call, so that they show up in a comparison.
std::vector<std::vector<std::string>> parseCallsLog(const std::string& log);

// Whether a recorded call only reads the host: a look-up a task makes before it decides, or a
// query that compares a recorded slot with the host or looks at the package manager's lock. A
// preview may make these and no others.
bool readOnlyCall(const std::vector<std::string>& call);

// The calls of `calls` that would change the host (readOnlyCall() false), one line each, the
// words joined by blanks.
std::vector<std::string> changingCalls(const std::vector<std::vector<std::string>>& calls);

// One program run to the end, or stopped.
struct ProcessResult {
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessSpec {
  std::string program;            // an absolute path
  std::vector<std::string> args;  // argument 0 included
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::string cwd;
  std::optional<uid_t> uid;  // run as this user (and group below), without supplementary
  std::optional<gid_t> gid;  // groups; the test itself runs as root
  // The program's address-space limit (RLIMIT_AS) in bytes, to run it short of memory.
  std::optional<rlim_t> address_space;
  // When set, the program runs in a mount namespace of its own where this file stands over
  // /proc/sys/kernel/random/boot_id (a sandbox's bootIdFile()). Binding it needs root; a program
  // whose bind fails is not run at all (exit 127, the failed step on standard error), never with
  // the machine's own id.
  std::string boot_id_file;
};

// A program started with its standard output and standard error captured and standard input on
// /dev/null. Killed and reaped on destruction if still running.
class Process {
 public:
  explicit Process(const ProcessSpec& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Collects output until standard error holds `text`; false when the program ended or the
  // time ran out first.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int signal_number) const;
  // What the program has written on standard output and was collected so far (by the waits).
  const std::string& standardOutputSoFar() const { return out_; }
  pid_t pid() const { return pid_; }
  // Collects output until the program has ended and closed both streams; past `timeout` it is
  // killed and the result says so.
  ProcessResult finish(std::chrono::milliseconds timeout);

 private:
  // Reads whatever is ready, waiting at most `wait`; false once both streams are closed.
  bool pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// One line of a program's standard error: either a log line, whose "YYYY/MM/DD HH:MM:SS "
// prefix is taken off, or a line without that prefix, kept as it is.
struct StderrLine {
  bool stamped = false;
  std::string text;
  bool operator==(const StderrLine&) const = default;
};
void PrintTo(const StderrLine& line, std::ostream* os);

std::vector<StderrLine> splitStderr(const std::string& err);

// The log messages of standard error in order, time stamps taken off, for a run in which nothing
// but the logger writes there: a line without a stamp is a test failure, and is kept as it is.
std::vector<std::string> logMessages(const std::string& err);
// The same where other lines are expected between them (a verbose run passes its tools' output
// through): those lines are left out.
std::vector<std::string> stampedMessages(const std::string& err);

// True when `line` begins with a well-formed "YYYY/MM/DD HH:MM:SS " prefix.
bool hasLogPrefix(const std::string& line);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_SANDBOX_H_
