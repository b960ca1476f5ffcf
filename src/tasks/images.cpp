/*
 * Pulls each listed image with its own `docker pull` through the shared item loop, so a failed
 * pull is logged and recorded against its image and the remaining ones are still tried.
 */
#include "tasks/actions.h"
#include "tasks/item_loop.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskOutcome pullDockerImages(const TaskContext& context, std::span<const std::string> images) {
  return forEachItem<std::string>(context, images, itself, [](const std::string& image) {
    return ItemWork{fillFormat("Pulling Docker image '%s'.", {image}),
                    {"docker", {"pull", image}},
                    [](const std::string& error) {
                      return fillFormat("Error pulling Docker image: %s", {error});
                    }};
  });
}

}  // namespace hostprep
