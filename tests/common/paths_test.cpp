/*
 * Checks that cleanPath tidies a path by its text alone, and that absolutePath joins a relative
 * path to the directory returned by the function it is given, then cleans the result.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

namespace hostprep {
namespace {

TEST(CleanPathTest, ResolvesByTextAlone) {
  // At the root a ".." is dropped, so /../../x gives /x; a relative path keeps it, so a/../../b
  // gives ../b.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//srv///x//", "/srv/x"},
      {"/srv/./x/.", "/srv/x"},
      {"/srv/../x", "/x"},
      {"/../../x", "/x"},
      {"a/b/../../..", ".."},
      {"a/../../b", "../b"},
      {"./a/", "a"},
      {"/a/b/c/../../d", "/a/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "input " << c.in;
}

TEST(AbsolutePathTest, JoinsRelativePathsToTheWorkingDirectory) {
  auto cwd = []() -> Result<std::string> { return std::string("/work/dir"); };
  EXPECT_EQ(*absolutePath("hostprep.yaml", cwd), "/work/dir/hostprep.yaml");
  EXPECT_EQ(*absolutePath("", cwd), "/work/dir");
  EXPECT_EQ(*absolutePath("../x.yaml", cwd), "/work/x.yaml");
  EXPECT_EQ(*absolutePath("/etc//x.yaml", cwd), "/etc/x.yaml");
}

TEST(AbsolutePathTest, AbsolutePathsNeverAskForTheWorkingDirectory) {
  // Fails on each call, so the success for /srv/a.yaml shows that it was not needed.
  auto failing = []() -> Result<std::string> { return Error{"getwd: no such file or directory"}; };
  EXPECT_EQ(*absolutePath("/srv/a.yaml", failing), "/srv/a.yaml");
  Result<std::string> relative = absolutePath("a.yaml", failing);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().text, "getwd: no such file or directory");
}

}  // namespace
}  // namespace hostprep
