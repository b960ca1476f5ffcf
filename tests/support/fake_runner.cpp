/*
 * Logs calls and answers them from scripts kept in maps. Runs and look-ups share one log and one
 * route to an answer, while queries have a log and a script of their own. A call is logged before
 * its answer is sought, so failing and unscripted calls appear in the logs too.
 */
#include "support/fake_runner.h"

#include <sstream>

namespace hostprep::testing {

void PrintTo(const RunCall& call, std::ostream* out) {
  *out << call.program;
  for (const std::string& arg : call.args) *out << " [" << arg << "]";
  *out << (call.look_up ? " (look-up)" : call.verbose ? " (verbose)" : " (quiet)");
}

void PrintTo(const QueryCall& call, std::ostream* out) {
  *out << call.program;
  for (const std::string& arg : call.args) *out << " [" << arg << "]";
}

Status FakeRunner::run(const std::string& program, const std::vector<std::string>& args,
                       bool verbose) {
  calls_.push_back({program, args, verbose});
  return answer(program, args);
}

Status FakeRunner::lookUp(const std::string& program, const std::vector<std::string>& args) {
  calls_.push_back({program, args, false, true});
  return answer(program, args);
}

Status FakeRunner::answer(const std::string& program, const std::vector<std::string>& args) {
  if (auto scripted = call_answers_.find({program, args}); scripted != call_answers_.end()) {
    // Asking moves the script on: with a failure and then a success scripted, three equal calls
    // get failure, success, success.
    return scripted->second.next();
  }
  if (auto answer = program_answers_.find(program); answer != program_answers_.end()) {
    return answer->second;
  }
  return {};
}

void FakeRunner::onProgram(const std::string& program, Status answer) {
  // A second answer for the same program replaces the first, whereas onCall and onQuery append to
  // a list.
  program_answers_.insert_or_assign(program, std::move(answer));
}

void FakeRunner::onCall(const std::string& program, const std::vector<std::string>& args,
                        Status answer) {
  // The first use of a key creates an empty script, which is filled at once. This matters because
  // next() indexes the list without checking for an empty one.
  call_answers_[{program, args}].answers.push_back(std::move(answer));
}

Result<CommandOutput> FakeRunner::query(const std::string& program,
                                        const std::vector<std::string>& args) {
  queries_.push_back({program, args});
  if (auto scripted = query_answers_.find({program, args}); scripted != query_answers_.end()) {
    return scripted->second.next();
  }
  QueryCall call{program, args};
  std::ostringstream text;
  text << "no answer scripted for the query ";
  PrintTo(call, &text);
  return Error{text.str()};
}

void FakeRunner::onQuery(const std::string& program, const std::vector<std::string>& args,
                         Result<CommandOutput> answer) {
  query_answers_[{program, args}].answers.push_back(std::move(answer));
}

Status notInstalled() { return Error{"exit status 1"}; }

}  // namespace hostprep::testing
