#ifndef HOSTPREP_TESTS_SUPPORT_ENVIRONMENT_H_
#define HOSTPREP_TESTS_SUPPORT_ENVIRONMENT_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hostprep::testing {

// Puts environment variables back as they were. The variables named at construction are noted
// then; on destruction each is set again to the value it had, or unset if it had none, and
// tzset() follows, so that a changed TZ is undone for the C library's time functions as well.
// Held as a fixture member, it covers the whole test, SetUp and TearDown included, also when the
// test fails.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(const std::vector<std::string>& names);
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets TZ to `zone` and has the C library's time functions follow it at once.
void setTimeZone(const char* zone);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_ENVIRONMENT_H_
