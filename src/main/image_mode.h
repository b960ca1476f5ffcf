#ifndef HOSTPREP_MAIN_IMAGE_MODE_H_
#define HOSTPREP_MAIN_IMAGE_MODE_H_

// Hosts booted from a container image and updated by bootc: packages layered on such an image
// stop its upgrades, so package work there is refused unless the configuration's image_mode asks
// for it. Whether the host is one is asked once per run; the plan's walk then refuses slot by
// slot from that answer and the slot's OnImageHost.

#include <string>

#include "config/config.h"
#include "config/slots.h"
#include "main/cli.h"
#include "outcome/outcome.h"

namespace hostprep {

struct Host;

// Asks bootc, where the host has it, once, whether the host runs from a container image, and logs
// what it found: the image, or why it cannot tell (which counts as one). With --reboot on such a
// host, also asks whether the host's own upgrade timer is enabled, and warns if so: two agents
// would reboot one host.
ImageModeOutcome detectImageMode(const Config& config, const Options& options, Host& host);

// Whether the host's image and the configuration's image_mode refuse `slot`.
bool refusedOnImageHost(const ImageModeOutcome& image_mode, const Slot& slot);

// Whether the update is the image's own upgrade (image_mode: upgrade on an image-mode host).
bool upgradesImage(const ImageModeOutcome& image_mode);

// The line that a refused slot logs: which slot, the image, and what to do instead.
std::string refusalLine(const ImageModeOutcome& image_mode, const Slot& slot);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_IMAGE_MODE_H_
