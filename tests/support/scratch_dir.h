#ifndef HOSTPREP_TESTS_SUPPORT_SCRATCH_DIR_H_
#define HOSTPREP_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <string>

#include <gtest/gtest.h>

namespace hostprep::testing {

// A fixture that gives each test a fresh, empty directory of its own, dir_: made below /tmp
// (mode 0700, as mkdtemp makes it) in SetUp, and removed with everything in it when the fixture
// is destroyed, that is after TearDown, so a TearDown may still use it. A fixture with a SetUp of
// its own begins with ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp()); a directory that cannot
// be made fails the test before its body runs.
class ScratchDirTest : public ::testing::Test {
 protected:
  ~ScratchDirTest() override;
  void SetUp() override;

  // `relative` below dir_.
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }

  std::string dir_;
};

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_SCRATCH_DIR_H_
