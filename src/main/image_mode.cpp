/*
 * detectImageMode builds an ImageModeOutcome from the configured policy, bootc's answer and, when
 * a reboot delay is set, the state of the update timer. The other functions only read that outcome
 * and ask the host nothing, so detection has to come first. Both predicates test for kNotImage
 * alone, which is how a host that cannot tell gets the same treatment as a booted one.
 */
#include "main/image_mode.h"

#include <string_view>

#include "common/logger.h"
#include "main/plan.h"
#include "main/run.h"
#include "runner/host_queries.h"

namespace hostprep {
namespace {

// The host's own unit that upgrades its image and reboots into it.
constexpr std::string_view kImageUpdateTimer = "bootc-fetch-apply-updates.timer";

// The image as the refusal names it.
std::string imageShown(const ImageModeOutcome& image_mode) {
  // Tested before the name, since a failed query leaves the image empty and would otherwise read
  // as "unnamed", the word for a booted image without a name.
  if (image_mode.state == ImageModeOutcome::State::kCannotTell) return "unknown";
  return image_mode.image.empty() ? "unnamed" : image_mode.image;
}

}  // namespace

std::string refusalLine(const ImageModeOutcome& image_mode, const Slot& slot) {
  std::string line = "Refused " + slotName(slot) + " on an image-mode host (image " +
                     imageShown(image_mode) + "): ";
  // Only an update is offered image_mode: upgrade, because refusedOnImageHost still refuses
  // layering slots under that policy.
  if (slot.on_image_host == OnImageHost::kUpdate) {
    return line +
           "its packages come from the image; set image_mode: upgrade to run bootc upgrade, or "
           "image_mode: layer.";
  }
  return line +
         "layering stops bootc upgrade; build the packages into the image, or set image_mode: "
         "layer.";
}

ImageModeOutcome detectImageMode(const Config& config, const Options& options, Host& host) {
  ImageModeOutcome found{.policy = config.ImageMode};
  if (!host.hasTool || !host.hasTool("bootc")) return found;
  // The policy's numeric value is the index, so kImageModeWords must keep the enumerators' order.
  const std::string_view policy = kImageModeWords[static_cast<std::size_t>(config.ImageMode)];
  Result<BootedImage> booted = queryBootedImage(host.runner);
  if (!booted) {
    found.state = ImageModeOutcome::State::kCannotTell;
    found.reason = booted.error().text;
    logLine("Image mode: cannot tell whether this host runs from an image (" + found.reason +
            "); package work is treated as on one (image_mode: " + std::string(policy) + ").");
  } else if (booted->booted) {
    found.state = ImageModeOutcome::State::kBooted;
    found.image = booted->image;
    logLine("Image-mode host: booted from image " + imageShown(found) +
            " (image_mode: " + std::string(policy) + ").");
  } else {
    return found;
  }
  // Reached only when booted from an image or unable to tell; without a delay hostprep makes no
  // reboot that the timer's could clash with.
  if (options.reboot == 0) return found;
  Result<UnitState> timer = queryUnitState(host.runner, std::string(kImageUpdateTimer));
  // A failed query counts as not enabled, so it gives no warning and does not stop the run.
  found.update_timer_enabled = timer.ok() && *timer == UnitState::kEnabled;
  if (found.update_timer_enabled) {
    logLine("Warning: " + std::string(kImageUpdateTimer) +
            " is enabled: the host upgrades its image and reboots on its own, and hostprep "
            "reboots it too (--reboot " +
            std::to_string(options.reboot) + "); disable the timer, or run without --reboot.");
  }
  return found;
}

bool refusedOnImageHost(const ImageModeOutcome& image_mode, const Slot& slot) {
  if (image_mode.state == ImageModeOutcome::State::kNotImage ||
      image_mode.policy == ImageModePolicy::kLayer) {
    return false;
  }
  // kLayer has already returned, leaving two policies: kRefuse refuses both kUpdate and kLayering
  // slots, while kUpgrade lets kUpdate through and refuses kLayering.
  switch (slot.on_image_host) {
    case OnImageHost::kRuns:
      return false;
    case OnImageHost::kUpdate:
      return image_mode.policy == ImageModePolicy::kRefuse;
    case OnImageHost::kLayering:
      break;
  }
  return true;
}

bool upgradesImage(const ImageModeOutcome& image_mode) {
  return image_mode.state != ImageModeOutcome::State::kNotImage &&
         image_mode.policy == ImageModePolicy::kUpgrade;
}

}  // namespace hostprep
