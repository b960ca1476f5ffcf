#include "runner/preview_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"

namespace hostprep {
namespace {

using ::testing::ElementsAre;
using testing::FakeRunner;
using testing::RunCall;

// Only the look-ups reach the host, with their real answers; everything else is held back in
// order and answered as a success.
TEST(PreviewRunnerTest, LetsOnlyLookUpsThrough) {
  FakeRunner host;
  host.onProgram("rpm", testing::notInstalled());
  host.onCall("rpm", {"-q", "tmux"}, {});
  PreviewRunner preview(host);

  EXPECT_TRUE(preview.run("rpm", {"-q", "tmux"}, false).ok());
  EXPECT_FALSE(preview.run("rpm", {"-q", "htop"}, false).ok());
  EXPECT_TRUE(preview.run("dnf", {"-y", "install", "htop"}, true).ok());
  EXPECT_TRUE(preview.run("rpm", {"-e", "nano"}, false).ok());
  EXPECT_TRUE(preview.run("rpm", {"-q", "a", "b"}, false).ok());
  EXPECT_TRUE(preview.run("systemctl", {"reboot"}, false).ok());

  EXPECT_THAT(host.calls(), ElementsAre(RunCall{"rpm", {"-q", "tmux"}, false},
                                        RunCall{"rpm", {"-q", "htop"}, false}));
  EXPECT_THAT(preview.takeHeldBack(),
              ElementsAre(Command{"dnf", {"-y", "install", "htop"}}, Command{"rpm", {"-e", "nano"}},
                          Command{"rpm", {"-q", "a", "b"}}, Command{"systemctl", {"reboot"}}));
  EXPECT_TRUE(preview.takeHeldBack().empty());
}

}  // namespace
}  // namespace hostprep
