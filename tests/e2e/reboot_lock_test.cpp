// Two hosts of stand-in tools share a reboot lock server with one slot: the first takes it and
// reboots, the second waits with its own exit status and records nothing; once the first host's
// next run (after its reboot) gives the slot back, the second takes it. Each host gets its own
// /etc/machine-id, bound over the real one in a mount namespace of its run.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fleet_lock_server.h"
#include "support/hostprep_run.h"
#include "support/http_server.h"
#include "support/sandbox.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;
constexpr char kWaiting[] = "Waiting 1 minutes before rebooting.\n";
const std::vector<std::string> kReboot = {"systemctl", "reboot"};

// One host: its sandbox, its status file, and its machine ID.
class LockedHost {
 public:
  explicit LockedHost(const std::string& machine_id) {
    run_.sandbox().writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
    run_.sandbox().writeFile("machine-id", machine_id + "\n");
  }

  // A run with `args` whose /etc/machine-id is this host's.
  ProcessSpec spec(const std::string& server, std::vector<std::string> args = {}) {
    const std::vector<std::string> base = {
        "--install",   "--reboot", "1",           "--reboot-lock",      server, "--config",
        "config.yaml", "--status", "status.yaml", "--reboot-lock-wait", "0"};
    args.insert(args.begin(), base.begin(), base.end());
    ProcessSpec spec = run_.spec(args);
    std::vector<std::string> wrapped = {"unshare", "--mount", "--propagation", "private"};
    // Unprivileged, the mount namespace needs a user namespace of its own.
    if (geteuid() != 0) wrapped.push_back("--map-root-user");
    const std::vector<std::string> bind = {
        "/bin/sh", "-c", "/bin/mount --bind \"$0\" /etc/machine-id && exec \"$@\"",
        run_.sandbox().path("machine-id"), spec.program};
    wrapped.insert(wrapped.end(), bind.begin(), bind.end());
    wrapped.insert(wrapped.end(), spec.args.begin() + 1, spec.args.end());
    spec.program = "/usr/bin/unshare";
    spec.args = wrapped;
    return spec;
  }

  ProcessResult run(const std::string& server) { return run_.run(spec(server)); }
  // A run that takes the slot and goes into the reboot's wait, killed there as the reboot
  // would end it: the reboot stays recorded, and the host's next run is in a new boot.
  // Without `new_boot`, the kill came before the reboot: the next run is in the same boot.
  ProcessResult runIntoTheReboot(const std::string& server, bool new_boot = true) {
    Process process(spec(server));
    EXPECT_TRUE(process.waitForStderr(kWaiting, kRunTimeout));
    process.signal(SIGKILL);
    ProcessResult result = run_.finish(process);
    if (new_boot) run_.sandbox().newBoot();
    return result;
  }
  std::string status() { return run_.sandbox().readFile("status.yaml").value_or(""); }
  std::vector<std::vector<std::string>> calls() { return run_.sandbox().calls(); }
  void clearCalls() { run_.sandbox().writeFile("calls.log", ""); }

 private:
  HostprepRun run_;
};

bool recordsReboot(const std::string& status) {
  return status.find("rebooted: true") != std::string::npos;
}

// Computed apart from the code, by HMAC-SHA256 keyed with each machine ID.
constexpr char kFirstId[] = "b6fd6f4bef1a40f6b82713c24e0330ff";
constexpr char kSecondId[] = "ad4538bfcfc54d928859ff26342b2730";

TEST(RebootLockEndToEndTest, OneSlotTwoHostsTheSecondWaitsUntilTheFirstGivesItBack) {
  FleetLockServer server(1);
  LockedHost first("11111111111111111111111111111111");
  LockedHost second("22222222222222222222222222222222");

  ProcessResult taken = first.runIntoTheReboot(server.url());
  EXPECT_EQ(taken.signal, SIGKILL);
  EXPECT_THAT(logMessages(taken.err),
              Contains("Reboot slot granted by " + server.url() + " (group default)."));
  EXPECT_TRUE(recordsReboot(first.status())) << first.status();
  EXPECT_THAT(server.holders("default"), ElementsAre(kFirstId));
  // The request as the protocol describes it.
  ASSERT_EQ(server.requests().size(), 1u);
  const HttpRequest request = server.requests().front();
  EXPECT_EQ(request.request_line, "POST /v1/pre-reboot HTTP/1.1");
  EXPECT_THAT(request.header_lines, Contains("fleet-lock-protocol: true"));
  EXPECT_EQ(request.body,
            std::string(R"({"client_params":{"id":")") + kFirstId + R"(","group":"default"}})");

  ProcessResult waiting = second.run(server.url());
  EXPECT_EQ(waiting.exit_status, 4) << waiting.err;
  EXPECT_THAT(logMessages(waiting.err),
              Contains("Reboot waiting for a slot from " + server.url() +
                       " (group default): HTTP status 409 (failed_lock: semaphore is full)"));
  EXPECT_FALSE(recordsReboot(second.status())) << second.status();
  EXPECT_THAT(second.calls(),
              Contains(std::vector<std::string>{"dnf", "-y", "-v", "install", "htop"}));
  EXPECT_THAT(second.calls(), Not(Contains(kReboot)));
  EXPECT_EQ(server.requests().back().body,
            std::string(R"({"client_params":{"id":")") + kSecondId + R"(","group":"default"}})");

  // The first host's run after its reboot has nothing pending and gives the slot back.
  ProcessResult steady = first.run(server.url());
  EXPECT_EQ(steady.exit_status, 0) << steady.err;
  EXPECT_EQ(server.requests().back().request_line, "POST /v1/steady-state HTTP/1.1");
  EXPECT_TRUE(server.holders("default").empty());

  second.clearCalls();
  ProcessResult next = second.runIntoTheReboot(server.url());
  EXPECT_EQ(next.signal, SIGKILL);
  EXPECT_TRUE(recordsReboot(second.status())) << second.status();
  EXPECT_THAT(server.holders("default"), ElementsAre(kSecondId));
}

// The slot is given back only once a new boot confirms the reboot it was taken for: a run in the
// boot that asked (the reboot never came) keeps it, and asks for it again with the reboot.
TEST(RebootLockEndToEndTest, ARebootThatDidNotComeKeepsItsSlot) {
  FleetLockServer server(1);
  LockedHost host("11111111111111111111111111111111");
  ASSERT_EQ(host.runIntoTheReboot(server.url(), false).signal, SIGKILL);
  // In the same boot: taken back and asked again; this time the reboot comes.
  ProcessResult again = host.runIntoTheReboot(server.url());
  EXPECT_EQ(again.signal, SIGKILL);
  EXPECT_THAT(logMessages(again.err), Contains(HasSubstr("did not happen (boot ")));
  for (const HttpRequest& request : server.requests()) {
    EXPECT_EQ(request.request_line, "POST /v1/pre-reboot HTTP/1.1");
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_THAT(server.holders("default"), ElementsAre(kFirstId));

  host.clearCalls();
  ProcessResult confirmed = host.run(server.url());
  EXPECT_EQ(confirmed.exit_status, 0) << confirmed.err;
  EXPECT_THAT(logMessages(confirmed.err), Contains(HasSubstr("Reboot confirmed: boot ")));
  EXPECT_EQ(server.requests().back().request_line, "POST /v1/steady-state HTTP/1.1");
  EXPECT_TRUE(server.holders("default").empty());
}

// A lock server that is down or refuses gives no slot: no reboot, nothing recorded, the run's
// other work done, and the waiting status, which the service does not count as a failure.
TEST(RebootLockEndToEndTest, AServerThatIsDownOrRefusesGivesNoSlot) {
  const QuietPort down(false);
  FleetLockServer refusing(1);
  refusing.refuse(true);
  const struct {
    const char* why;
    std::string server;
    std::string reason;
  } cases[] = {
      {"down", "http://" + down.address() + "/", ": no answer: "},
      {"refusing", refusing.url(),
       ": HTTP status 503 (unavailable: the server is refusing requests)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    LockedHost host("11111111111111111111111111111111");
    ProcessResult result = host.run(c.server);
    EXPECT_EQ(result.exit_status, 4) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Reboot waiting for a slot from " + c.server +
                                      " (group default)" + c.reason));
    EXPECT_FALSE(recordsReboot(host.status())) << host.status();
    EXPECT_THAT(host.calls(), Not(Contains(kReboot)));
  }
}

}  // namespace
}  // namespace hostprep::testing
