#ifndef HOSTPREP_TESTS_SUPPORT_WRITTEN_FORMS_H_
#define HOSTPREP_TESTS_SUPPORT_WRITTEN_FORMS_H_

// What hostprep writes for a person or a later run to read, spelled out here by hand: the status
// file, the closing report and the usage screen. Nothing here is taken from src/, so that a
// change to any of these forms fails the tests that compare with them instead of moving the
// expectation along with it.

#include <string>
#include <vector>

namespace hostprep::testing {

// The flags of a status file, named after the record's fields.
struct StatusFlags {
  bool Rebooted = false;
  bool RepositoriesAdd = false;
  bool RepositoriesRemove = false;
  bool Update = false;
  bool Override = false;
  bool Install = false;
  bool Uninstall = false;
  bool Enable = false;
  bool Disable = false;
  bool Mask = false;
  bool Pull = false;
};

// Every slot recorded; the reboot is not.
inline constexpr StatusFlags kEverySlotDone = {.RepositoriesAdd = true,
                                               .RepositoriesRemove = true,
                                               .Update = true,
                                               .Override = true,
                                               .Install = true,
                                               .Uninstall = true,
                                               .Enable = true,
                                               .Disable = true,
                                               .Mask = true,
                                               .Pull = true};

// The status file exactly as a run writes it.
std::string statusFileText(const std::string& deployed_at, const StatusFlags& flags);

// The report that closes a run, one log message per line without the time stamp: "Status:"
// through "Done!". The reboot flag is not part of it.
std::vector<std::string> reportLines(const std::string& deployed_at, const StatusFlags& flags);

// The usage screen for argument 0 `program`, as --help and a refused command line print it.
std::string usageScreen(const std::string& program);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_WRITTEN_FORMS_H_
