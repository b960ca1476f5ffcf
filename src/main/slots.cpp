/*
 * Answers, for a status key or a whole record, whether package work calls for a reboot, and
 * formats the configuration's version for the log. One key table serves both the single-key test
 * and the record scan, so they agree on what counts.
 */
#include "main/slots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostprep {
namespace {

constexpr std::string_view kRebootWorthyKeys[] = {kRpmPackagesUpdate, kRpmPackagesInstall,
                                                  kRpmPackagesUninstall, kRpmPackagesOverride};

}  // namespace

bool& flagOf(ConfigInit& record, std::string_view status_key) {
  return findStatusFlag(status_key)->flag(record);
}

bool isRebootWorthy(std::string_view status_key) {
  return std::find(std::begin(kRebootWorthyKeys), std::end(kRebootWorthyKeys), status_key) !=
         std::end(kRebootWorthyKeys);
}

// Stops at the first flag that is set; a record with none of the four gives false.
bool anyRebootWorthyRecorded(ConfigInit& record) {
  return std::any_of(std::begin(kRebootWorthyKeys), std::end(kRebootWorthyKeys),
                     [&](std::string_view key) { return flagOf(record, key); });
}

// Infinities and NaN are spelt the way the log has always shown them.
std::string formatVersion(double version) {
  if (std::isnan(version)) return "NaN";
  if (std::isinf(version)) return version > 0 ? "+Inf" : "-Inf";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", version);
  return buffer;
}

}  // namespace hostprep
