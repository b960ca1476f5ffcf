/*
 * Feeds findExecutable a program name, a PATH string and a predicate that stands in for the file
 * system, so no real files are needed. A row lists the paths that count as executable and either
 * the path expected back or the exact error text. Entries are tried from left to right and the
 * first hit decides, even when it is relative and therefore an error.
 */
#include "runner/path_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace hostprep {
namespace {

constexpr char kNotFound[] = "exec: \"dnf\": executable file not found in $PATH";
constexpr char kRelative[] =
    "exec: \"dnf\": cannot run executable found relative to current directory";

TEST(FindExecutableTest, ResolvesOrRejects) {
  struct Case {
    const char* name;
    const char* path_list;
    std::set<std::string> executables;
    const char* found;  // nullptr when an error is expected
    const char* error;
  };
  // An empty list is not an empty entry: "" finds nothing although ./dnf exists, while the empty
  // entry in ":/b" stands for the current directory and gives the relative error.
  const Case cases[] = {
      {"empty PATH", "", {"./dnf", "/usr/bin/dnf"}, nullptr, kNotFound},
      {"no entry has it", "/usr/sbin:/usr/bin", {"/bin/dnf"}, nullptr, kNotFound},
      {"first hit wins", "/a:/b", {"/a/dnf", "/b/dnf"}, "/a/dnf", nullptr},
      {"later entry after rejected candidate", "/a:/b", {"/b/dnf"}, "/b/dnf", nullptr},
      {"trailing slash", "/usr/bin/", {"/usr/bin/dnf"}, "/usr/bin/dnf", nullptr},
      {"leading empty entry", ":/b", {"./dnf", "/b/dnf"}, nullptr, kRelative},
      {"middle empty entry", "/a::/b", {"./dnf", "/b/dnf"}, nullptr, kRelative},
      {"trailing empty entry", "/a:", {"./dnf"}, nullptr, kRelative},
      {"dot entry", ".", {"./dnf"}, nullptr, kRelative},
      {"relative directory", "/a:tools/bin", {"tools/bin/dnf"}, nullptr, kRelative},
      {"absolute before dot", "/b:.", {"./dnf", "/b/dnf"}, "/b/dnf", nullptr},
      {"empty entry without the tool", ":/b", {"/b/dnf"}, "/b/dnf", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Paths are compared as plain strings, so the spelling of a candidate matters: for the entry
    // "/usr/bin/", a candidate "/usr/bin//dnf" would not be found.
    auto is_executable = [&](const std::string& path) { return c.executables.count(path) > 0; };
    Result<std::string> result = findExecutable("dnf", c.path_list, is_executable);
    if (c.found != nullptr) {
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result.value(), c.found);
    } else {
      ASSERT_FALSE(result.ok()) << result.value();
      EXPECT_EQ(result.error().text, c.error);
    }
  }
}

TEST(FindExecutableTest, QuotesTheProgramNameInErrors) {
  auto nothing = [](const std::string&) { return false; };
  // The quotes and the newline must come back escaped, which keeps the error on one line.
  Result<std::string> result = findExecutable("my \"tool\"\n", "/usr/bin", nothing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text,
            "exec: \"my \\\"tool\\\"\\n\": executable file not found in $PATH");
}

}  // namespace
}  // namespace hostprep
