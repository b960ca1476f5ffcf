#include "common/logger.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

bool pullDockerImages(const Config& config, bool verbose, CommandRunner& runner) {
  bool progressed = false;
  for (const std::string& image : config.DockerImages.Pull) {
    logLine(fillFormat("Pulling Docker image '%s'.", {image}));
    if (Status status = runner.run("docker", {"pull", image}, verbose); !status) {
      logLine(fillFormat("Error pulling Docker image: %s", {status.error().text}));
      continue;
    }
    progressed = true;
  }
  return progressed;
}

}  // namespace hostprep
