/*
 * Runs the DockerImagesPull task against a scripted fake runner and compares its log lines, runner
 * calls and result flags with a table. One helper builds a config that sets nothing but the pull
 * list, another the call expected for an image. The cases cover an empty list, a list where one
 * pull of three fails, and a host where docker cannot be started.
 */
#include "task_test.h"

namespace hostprep::testing {
namespace {

Config images(std::vector<std::string> pull) {
  Config config;
  config.DockerImages.Pull = std::move(pull);
  return config;
}

RunCall dockerPull(const std::string& image, bool verbose = false) {
  return {"docker", {"pull", image}, verbose};
}

using ImagesTest = TaskTest;

TEST_F(ImagesTest, PullDockerImages) {
  // A local, because the script below captures it by reference and the expected lines append it;
  // it has to live until runCases returns.
  const std::string not_found = "exec: \"docker\": executable file not found in $PATH";
  runCases("DockerImagesPull",
           {
               {.label = "empty list", .config = images({}), .result = false},
               {.label = "duplicate pulled twice; verbose passed through",
                .config = images({"quay.io/x/y:1", "alpine", "quay.io/x/y:1"}),
                .verbose = true,
                .script =
                    [](FakeRunner& r) {
                      // Matches the full argument list, so alpine alone fails and both pulls of
                      // the repeated image succeed. That gives .result and .failed true together:
                      // something was pulled and something went wrong.
                      r.onCall("docker", {"pull", "alpine"}, Error{"exit status 1"});
                    },
                .lines = {"Pulling Docker image 'quay.io/x/y:1'.", "Pulling Docker image 'alpine'.",
                          "Error pulling Docker image: exit status 1",
                          "Pulling Docker image 'quay.io/x/y:1'."},
                .calls = {dockerPull("quay.io/x/y:1", true), dockerPull("alpine", true),
                          dockerPull("quay.io/x/y:1", true)},
                .result = true,
                .failed = true},
               {.label = "no docker on the host",
                .config = images({"a", "b"}),
                .script = [&](FakeRunner& r) { r.onProgram("docker", Error{not_found}); },
                .lines = {"Pulling Docker image 'a'.", "Error pulling Docker image: " + not_found,
                          "Pulling Docker image 'b'.", "Error pulling Docker image: " + not_found},
                .calls = {dockerPull("a"), dockerPull("b")},
                .result = false,
                .failed = true},
           });
}

}  // namespace
}  // namespace hostprep::testing
