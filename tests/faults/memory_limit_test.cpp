// The built binary under a memory limit such as a service or a container has: documents that
// hold more than it may keep in memory, and work that runs out of memory, end the run with an
// error line and exit status 1, never with an abort.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hostprep_run.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a sanitized
// binary cannot even start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

constexpr rlim_t kOneGiB = rlim_t{1} << 30;
// Room for the binary and its 48 MB configuration, but not for a record of 8 million names.
constexpr rlim_t kTightLimit = rlim_t{256} << 20;

constexpr char kRepoConfig[] = "rpm_repositories:\n  add: [updates-testing]\n";

struct DeviceCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceAsDocumentTest : public ::testing::TestWithParam<DeviceCase> {};

// A mistyped path that names an endless device is read only up to the bound. The sanitized
// build runs without the limit: the bound is what keeps the run small either way.
TEST_P(DeviceAsDocumentTest, EndsWithinSecondsWithAnErrorLine) {
  const DeviceCase& c = GetParam();
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kRepoConfig);
  ProcessSpec spec = host.spec(c.args);
  if (kAddressSpaceCanBeLimited) spec.address_space = kOneGiB;

  const auto started = std::chrono::steady_clock::now();
  ProcessResult result = host.run(spec);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_THAT(logMessages(result.err), ElementsAre(c.message));
  // Seconds in a release build; a sanitized one reads the 64 MiB several times slower.
  EXPECT_LT(took, 30s);
  EXPECT_FALSE(sandbox.exists("status.yaml"));
  EXPECT_THAT(sandbox.calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DeviceAsDocumentTest,
    ::testing::Values(
        DeviceCase{"Config",
                   {"--repo", "--config", "/dev/zero", "--status", "status.yaml"},
                   "Error reading config: read /dev/zero: file is larger than 64 MiB"},
        // A status path is refused as a device before anything is read or created.
        DeviceCase{"Status",
                   {"--repo", "--config", "config.yaml", "--status", "/dev/zero"},
                   "Error reading status file: open /dev/zero: is a character device, not a "
                   "regular file"}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// A configuration within the bound whose millions of list items need more memory than the
// limit leaves: the allocation that fails ends the run with one line.
TEST(AllocationFailureTest, EndsTheRunWithOneErrorLine) {
  if (!kAddressSpaceCanBeLimited) {
    GTEST_SKIP() << "a sanitized binary cannot run under an address-space limit";
  }
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  std::string config = "rpm_packages:\n  install:\n";
  constexpr size_t kItems = 8'000'000;  // 48 MB of text
  config.reserve(config.size() + kItems * 6);
  for (size_t i = 0; i < kItems; ++i) config += "  - a\n";
  sandbox.writeFile("config.yaml", config);
  host.allowStandardOutput();
  // With --json the run still reports, with its error alone.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "plain");
    std::vector<std::string> args = {"--install", "--config", "config.yaml", "--status",
                                     "status.yaml"};
    if (json) args.push_back("--json");
    ProcessSpec spec = host.spec(args);
    spec.address_space = kTightLimit;

    ProcessResult result = host.run(spec);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_THAT(logMessages(result.err), ElementsAre("Error: out of memory"));
    if (json) {
      EXPECT_THAT(result.out, HasSubstr(R"("exit_status":1,"state":"failed","error":)"
                                        R"("Error: out of memory")"));
      EXPECT_EQ(result.out.back(), '\n');
    } else {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(sandbox.exists("status.yaml"));
    EXPECT_THAT(sandbox.calls(), IsEmpty());
  }
}

}  // namespace
}  // namespace hostprep::testing
