// The names refused before a run creates anything: a name a tool would take for an option, each
// ASCII control character, both at once, and every list the check reads, in order. The kinds
// that concern package names alone and the other characters are in names_test.cpp.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/conflicts.h"

namespace hostprep {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr char kOption[] = R"( begins with "-"; a tool would take it for an option.)";
constexpr char kControl[] =
    " holds a control character; it would not reach the tool or the log as one name.";
constexpr char kBoth[] =
    R"( begins with "-" and holds a control character; a tool would take it for an option.)";

TEST(InvalidNamesTest, EachKindIsRefusedInItsWords) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::string quoted;  // as the line shows it
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"--nogpgcheck", R"("--nogpgcheck")", kOption},
      {"-", R"("-")", kOption},
      {"-y", R"("-y")", kOption},
      {"line\nbreak", R"("line\nbreak")", kControl},
      {"tab\there", R"("tab\there")", kControl},
      {"nul\0byte"s, R"("nul\x00byte")", kControl},
      {"unit\x1f", R"("unit\x1f")", kControl},
      {"del\x7f", R"("del\x7f")", kControl},
      {"-\tboth", R"("-\tboth")", kBoth},
      // A "-" anywhere but at the start is no reason.
      {"vim-enhanced", "", nullptr},
      {"trailing-", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted.empty() ? c.name : c.quoted);
    Config config;
    config.RpmPackages.Install = {"htop", c.name};
    config.Lines["rpm_packages.install"] = {6, 7};

    std::vector<InvalidName> found = findInvalidNames(config);

    if (c.reason == nullptr) {
      EXPECT_THAT(found, IsEmpty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text,
              "Fatal: Name " + c.quoted + " in rpm_packages.install (line 7)" + c.reason);
    EXPECT_EQ(found[0].line, 7);
  }
}

// One refused name in each list, found in the run's order of the lists (an override's source
// before its target); a list read from no text has no line to name.
TEST(InvalidNamesTest, EveryListIsCheckedInRunOrder) {
  Config config;
  config.RpmRepositories.Add = {"-a"};
  config.RpmRepositories.Remove = {"-b"};
  config.RpmPackages.Override = {{.From = "-c", .To = "-d"}};
  config.RpmPackages.Install = {"-e"};
  config.RpmPackages.Uninstall = {"-f"};
  config.SystemdUnits.Enable = {"-g"};
  config.SystemdUnits.Disable = {"-h"};
  config.SystemdUnits.Mask = {"-i"};
  config.DockerImages.Pull = {"-j"};
  config.Lines["rpm_packages.override.to"] = {4};
  config.Lines["docker_images.pull"] = {12};

  std::vector<std::string> texts;
  std::vector<int> lines;
  for (const InvalidName& name : findInvalidNames(config)) {
    texts.push_back(name.text);
    lines.push_back(name.line);
  }

  auto refused = [](const char* name, const std::string& where) {
    return "Fatal: Name \"" + std::string(name) + "\" in " + where + kOption;
  };
  EXPECT_THAT(texts, ElementsAreArray({
                         refused("-a", "rpm_repositories.add"),
                         refused("-b", "rpm_repositories.remove"),
                         refused("-c", "rpm_packages.override.from"),
                         refused("-d", "rpm_packages.override.to (line 4)"),
                         refused("-e", "rpm_packages.install"),
                         refused("-f", "rpm_packages.uninstall"),
                         refused("-g", "systemd_units.enable"),
                         refused("-h", "systemd_units.disable"),
                         refused("-i", "systemd_units.mask"),
                         refused("-j", "docker_images.pull (line 12)"),
                     }));
  EXPECT_THAT(lines, ElementsAreArray({0, 0, 0, 4, 0, 0, 0, 0, 0, 12}));
}

}  // namespace
}  // namespace hostprep
