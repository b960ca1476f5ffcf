#ifndef HOSTPREP_RUNNER_COMMAND_RUNNER_H_
#define HOSTPREP_RUNNER_COMMAND_RUNNER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace hostprep {

// What a query printed on its standard output, the exit status it ended with, and what it
// said on its standard error (the start of it), which tells why a query that failed did. A query
// that ends on a signal, or cannot start, is an error instead.
struct CommandOutput {
  int exit_status = 0;
  std::string out;
  std::string err = {};

  bool operator==(const CommandOutput&) const = default;
};

// The most a query may print: far above any listing hostprep reads, low enough that a tool
// stuck in a loop cannot exhaust our memory.
inline constexpr std::size_t kQueryOutputLimit = std::size_t{16} << 20;
// The most of a query's standard error that is kept; the rest is dropped, not an error.
inline constexpr std::size_t kQueryErrorLimit = std::size_t{64} << 10;

// The one way hostprep runs a host tool: a bare program name, its arguments and the verbose
// switch go in; success, or an error whose text is shown to the user, comes out.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Status run(const std::string& program, const std::vector<std::string>& args,
                     bool verbose) = 0;
  // Runs a tool that only reads the host's state and returns what it printed. A non-zero exit
  // status is an answer, not an error: several tools say "no" that way.
  virtual Result<CommandOutput> query(const std::string& program,
                                      const std::vector<std::string>& args) = 0;
  // Runs a tool that only reads the host's state and answers by its exit status alone, quietly
  // and with its output dropped, as run() does without verbose. Tasks decide with look-ups
  // (`rpm -q NAME`); a preview lets them through while it holds back every run().
  virtual Status lookUp(const std::string& program, const std::vector<std::string>& args) {
    return run(program, args, /*verbose=*/false);
  }
};

// Runs real processes: PATH search, posix_spawn, standard input on /dev/null, output on
// /dev/null (quiet) or on our standard error (verbose), wait without limit.
//
// A query's standard output comes back through a pipe, its standard error through a file in
// memory, and it runs with LC_ALL=C, so that what it prints reads the same on every host. Output
// beyond `query_output_limit` bytes makes the query an error.
class ProcessRunner : public CommandRunner {
 public:
  explicit ProcessRunner(std::size_t query_output_limit = kQueryOutputLimit)
      : query_output_limit_(query_output_limit) {}

  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override;
  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override;

 private:
  std::size_t query_output_limit_;
};

// True when the look-up `rpm -q name` succeeds. Never logs.
bool isPackageInstalled(CommandRunner& runner, const std::string& name);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_COMMAND_RUNNER_H_
