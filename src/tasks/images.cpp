#include "common/logger.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskResult pullDockerImages(const Config& config, bool verbose, CommandRunner& runner) {
  TaskResult result;
  for (const std::string& image : config.DockerImages.Pull) {
    logLine(fillFormat("Pulling Docker image '%s'.", {image}));
    if (Status status = runner.run("docker", {"pull", image}, verbose); !status) {
      logLine(fillFormat("Error pulling Docker image: %s", {status.error().text}));
      result.failed = true;
      continue;
    }
    result.progressed = true;
  }
  return result;
}

}  // namespace hostprep
