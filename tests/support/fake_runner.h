#ifndef HOSTPREP_TESTS_SUPPORT_FAKE_RUNNER_H_
#define HOSTPREP_TESTS_SUPPORT_FAKE_RUNNER_H_

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "runner/command_runner.h"

namespace hostprep::testing {

// One call that reached the fake: what would have been run, and in which mode. A look-up is
// recorded among the runs, in order, marked as one (and always quiet).
struct RunCall {
  std::string program;
  std::vector<std::string> args;
  bool verbose = false;
  bool look_up = false;

  bool operator==(const RunCall&) const = default;
};

void PrintTo(const RunCall& call, std::ostream* out);

// One query that reached the fake.
struct QueryCall {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const QueryCall&) const = default;
};

void PrintTo(const QueryCall& call, std::ostream* out);

// A CommandRunner that runs nothing. It records every call in order and answers from a script;
// an answer is a Status, so a failure carries the runner error text the code under test logs.
//
// Which answer a call gets, first match wins:
//   1. answers scripted with onCall for exactly this program and these arguments, used in turn;
//      the last one keeps answering once the others are used up;
//   2. the answer given with onProgram for this program;
//   3. success.
//
// Look-ups are recorded and answered the same way, marked as look-ups: isPackageInstalled(fake,
// name) becomes the look-up "rpm" with "-q", name, so installed packages are scripted as rpm
// answers: onProgram("rpm", notInstalled()) and then onCall("rpm", {"-q", "name"}, {}) for each
// package that is installed.
//
// Queries are recorded apart, in queries(), and answered only from their own script (onQuery,
// used in turn like onCall's); a query nobody scripted gets an error that names it, so a test
// never reads an answer it did not choose.
class FakeRunner : public CommandRunner {
 public:
  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override;
  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override;
  Status lookUp(const std::string& program, const std::vector<std::string>& args) override;

  void onProgram(const std::string& program, Status answer);
  void onCall(const std::string& program, const std::vector<std::string>& args, Status answer);
  void onQuery(const std::string& program, const std::vector<std::string>& args,
               Result<CommandOutput> answer);

  const std::vector<RunCall>& calls() const { return calls_; }
  const std::vector<QueryCall>& queries() const { return queries_; }

 private:
  using Key = std::pair<std::string, std::vector<std::string>>;
  template <typename Answer>
  struct Script {
    std::vector<Answer> answers;
    std::size_t used = 0;

    const Answer& next() {
      const Answer& answer = answers[used];
      if (used + 1 < answers.size()) ++used;
      return answer;
    }
  };

  Status answer(const std::string& program, const std::vector<std::string>& args);

  std::vector<RunCall> calls_;
  std::map<std::string, Status> program_answers_;
  std::map<Key, Script<Status>> call_answers_;
  std::vector<QueryCall> queries_;
  std::map<Key, Script<Result<CommandOutput>>> query_answers_;
};

// A failure as the real runner reports a non-zero exit; what `rpm -q` gives for a package that
// is not installed.
Status notInstalled();

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_FAKE_RUNNER_H_
