/*
 * Launches the built program inside a sandbox and judges what it leaves behind. A spec combines
 * the current binary_ with environment(), and run() carries it out and checks the outcome.
 * logMessages() and isWrittenStatusForm() then examine the standard error and the status file.
 * Call useCopyOfBinary() before spec(), since a spec keeps the path it was built with.
 */
#include "faults/hostprep_run.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "config/status.h"

namespace hostprep::testing {

HostprepRun::HostprepRun()
    : sandbox_(HOSTPREP_TEST_SOURCE_DIR "/fixtures/stand-in-tool"), binary_(HOSTPREP_BINARY) {}

std::vector<std::string> HostprepRun::environment() const {
  std::vector<std::string> env = {"PATH=" + sandbox_.bin(),
                                  "HTTP_PROXY=http://127.0.0.1:" + std::to_string(endpoint_.port()),
                                  "TZ=UTC"};
  // A sanitizer build must halt on its first report in the child as well.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

ProcessSpec HostprepRun::spec(const std::vector<std::string>& args) const {
  ProcessSpec spec;
  spec.program = binary_;
  spec.args = {binary_};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = environment();
  spec.cwd = sandbox_.root();
  return spec;
}

void HostprepRun::useCopyOfBinary() {
  const std::string copy = sandbox_.path("hostprep");
  {
    // The inner block closes both streams, so the copy is fully written and no longer open for
    // writing when it is executed.
    std::ifstream in(binary_, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  binary_ = copy;
}

ProcessResult HostprepRun::run(const ProcessSpec& spec) {
  Process process(spec);
  ProcessResult result = process.finish(std::chrono::seconds(60));
  // A failed expectation here doesn't stop the function, so the caller still gets the result to
  // print.
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "") << "standard output stays empty";
  return result;
}

std::vector<std::string> logMessages(const std::string& err) {
  std::vector<std::string> texts;
  for (const StderrLine& line : splitStderr(err)) {
    EXPECT_TRUE(line.stamped) << "line without time stamp: " << line.text;
    texts.push_back(line.text);
  }
  return texts;
}

bool isWrittenStatusForm(const std::string& content) {
  Result<ConfigInit> record = decodeConfigInit(content);
  // The ok() test must come first, because the later operands read the decoded record.
  return record.ok() && !record->System.DeployedAt.empty() && encodeConfigInit(*record) == content;
}

}  // namespace hostprep::testing
