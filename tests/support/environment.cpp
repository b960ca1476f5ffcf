/*
 * Saves and restores environment variables around a test, and switches the time zone.
 */
#include "support/environment.h"

#include <cstdlib>
#include <ctime>

namespace hostprep::testing {

SavedEnvironment::SavedEnvironment(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate the pointer. A variable set to ""
    // is kept apart from an unset one.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
}

SavedEnvironment::~SavedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ::tzset();
}

void setTimeZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

}  // namespace hostprep::testing
