#include "runner/preview_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"

namespace hostprep {
namespace {

using ::testing::ElementsAre;
using testing::FakeRunner;
using testing::RunCall;

// Look-ups and queries reach the host, with its real answers; every run is held back, whatever its
// arguments, and answered as a success.
TEST(PreviewRunnerTest, LetsOnlyLookUpsAndQueriesThrough) {
  FakeRunner host;
  host.onProgram("rpm", testing::notInstalled());
  host.onCall("rpm", {"-q", "tmux"}, {});
  host.onQuery("systemctl", {"is-enabled", "sshd"}, CommandOutput{1, "disabled\n"});
  PreviewRunner preview(host);

  EXPECT_TRUE(preview.lookUp("rpm", {"-q", "tmux"}).ok());
  EXPECT_FALSE(preview.lookUp("rpm", {"-q", "htop"}).ok());
  EXPECT_TRUE(preview.run("dnf", {"-y", "install", "htop"}, true).ok());
  EXPECT_TRUE(preview.run("rpm", {"-q", "nano"}, false).ok());
  EXPECT_TRUE(preview.run("systemctl", {"reboot"}, false).ok());
  Result<CommandOutput> state = preview.query("systemctl", {"is-enabled", "sshd"});
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, (CommandOutput{1, "disabled\n"}));

  EXPECT_THAT(host.calls(), ElementsAre(RunCall{"rpm", {"-q", "tmux"}, false, true},
                                        RunCall{"rpm", {"-q", "htop"}, false, true}));
  EXPECT_THAT(host.queries(), ElementsAre(testing::QueryCall{"systemctl", {"is-enabled", "sshd"}}));
}

}  // namespace
}  // namespace hostprep
