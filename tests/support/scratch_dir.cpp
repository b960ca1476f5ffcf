/*
 * Makes a directory under /tmp before a test and deletes its tree with the fixture, after
 * TearDown.
 */
#include "support/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace hostprep::testing {

ScratchDirTest::~ScratchDirTest() {
  if (dir_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(dir_, error);
  if (error) ADD_FAILURE() << "cannot remove " << dir_ << ": " << error.message();
}

void ScratchDirTest::SetUp() {
  char pattern[] = "/tmp/hostprep-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr) << "mkdtemp: " << std::strerror(errno);
  // A failed assertion returns before this and leaves dir_ empty.
  dir_ = pattern;
}

}  // namespace hostprep::testing
