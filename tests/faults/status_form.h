#ifndef HOSTPREP_TESTS_FAULTS_STATUS_FORM_H_
#define HOSTPREP_TESTS_FAULTS_STATUS_FORM_H_

#include <string>

namespace hostprep::testing {

// True when `content` is exactly what the status writer writes for some record: it reads back
// and writing that record again gives the same bytes.
bool isWrittenStatusForm(const std::string& content);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_FAULTS_STATUS_FORM_H_
