/*
 * Checks what findConfigConflicts returns: the messages, their order and the line each conflict is
 * put at. The first test builds Config values in code with packages and units, and compares texts
 * alone, because textsOf drops the line. The second decodes YAML, so that the entries have lines,
 * and compares text and line together. Both take their expected words from the same message
 * helpers and match with ElementsAreArray, so a missing, extra or misplaced conflict fails the
 * case.
 */
#include "config/conflicts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace hostprep {
namespace {

using ::testing::ElementsAreArray;

// The messages of the seven comparisons, for the names the tables use.
std::string installUninstall(const std::string& name) {
  return "Fatal: Package '" + name +
         "' is scheduled in 'install' and 'uninstall'; this may cause conflicts.\n";
}
std::string installTo(const std::string& name) {
  return "Fatal: Package '" + name +
         "' is scheduled in 'install' and 'override: to' sections; this may cause conflicts.\n";
}
std::string installFrom(const std::string& name) {
  return "Fatal: Package '" + name +
         "' is scheduled in 'install' and 'override: from' sections; this may cause conflicts.\n";
}
std::string uninstallTo(const std::string& name) {
  return "Fatal: Package '" + name +
         "' is scheduled in 'uninstall' and 'override: to' sections; this may cause conflicts.\n";
}
std::string uninstallFrom(const std::string& name) {
  return "Fatal: Package '" + name +
         "' is scheduled in 'uninstall' and 'override: from' sections; this may cause "
         "conflicts.\n";
}
// Both halves of this comparison lie in the override list. One line is expected for each override
// entry whose target is also a source, even when the source is in the same entry, as with {"a",
// "a"}.
std::string toIsFrom(const std::string& name) {
  return "Fatal: Package '" + name +
         "' is scheduled in 'to' section for installation and removal sections 'from'; this may "
         "cause conflicts.\n";
}
std::string enableDisable(const std::string& name) {
  return "Fatal: Unit '" + name +
         "' is scheduled in 'disabled' and 'enabled'; this may cause conflicts.\n";
}

// One row of the first test's table. An empty list of messages is a claim too: the configuration
// must give no conflict at all.
struct ConflictCase {
  const char* name;
  Config config;
  std::vector<std::string> messages;  // in the order they must be found
};

Config packages(std::vector<std::string> install, std::vector<std::string> uninstall,
                std::vector<OverridePair> overrides = {}) {
  Config config;
  config.RpmPackages.Install = std::move(install);
  config.RpmPackages.Uninstall = std::move(uninstall);
  config.RpmPackages.Override = std::move(overrides);
  return config;
}

// Mask can be filled as well, so that a case can show that it is left out: a unit both enabled and
// masked is expected to give no message.
Config units(std::vector<std::string> enable, std::vector<std::string> disable,
             std::vector<std::string> mask = {}) {
  Config config;
  config.SystemdUnits.Enable = std::move(enable);
  config.SystemdUnits.Disable = std::move(disable);
  config.SystemdUnits.Mask = std::move(mask);
  return config;
}

std::vector<ConflictCase> conflictCases() {
  // Meets six of the seven comparisons in one configuration. "x" is in both package lists, "p" is
  // installed and a source, and "q" is uninstalled, a target and a source. The targets in order
  // are "r", "s" and "q", of which "r" and "q" are also sources. No installed name is a target, so
  // the install/to message is absent; the case InstallFromAndTo covers it.
  Config everything = packages({"p", "x"}, {"q", "x"}, {{"p", "r"}, {"q", "s"}, {"r", "q"}});
  everything.SystemdUnits.Enable = {"u.service", "u.service"};
  everything.SystemdUnits.Disable = {"u.service"};

  // Repeats a name across the two repository lists and within the image list. Neither is one of
  // the seven comparisons, so no message is expected.
  Config unrelated_sections;
  unrelated_sections.Variant = "fcos";
  unrelated_sections.RpmRepositories = {{"a"}, {"a"}};
  unrelated_sections.DockerImages.Pull = {"img", "img"};

  // Lists long enough that names share the index's probes and wrap around its end, with a few
  // names shared among thousands that are not: every 250th name to remove is also one to
  // install, and the first is removed twice.
  const auto numbered = [](char prefix, int i) {
    // The prefix keeps the two families of names apart: an "i" name can never equal a "u" name, so
    // the shared names are only those added on purpose below.
    std::string name = std::to_string(i);
    name.insert(name.begin(), prefix);
    return name;
  };
  Config long_lists;
  std::vector<std::string> long_lists_conflicts;
  for (int i = 0; i < 5000; ++i) {
    long_lists.RpmPackages.Install.push_back(numbered('i', i));
    long_lists.RpmPackages.Uninstall.push_back(numbered('u', i));
    // True for i = 0, 250, up to 4750, so 20 names to remove are also names to install. The
    // expected messages are added in the same pass because conflicts follow the order of the
    // install list.
    if (i % 250 == 0) {
      long_lists.RpmPackages.Install.push_back(numbered('u', i));
      long_lists_conflicts.push_back(installUninstall(numbered('u', i)));
    }
  }
  // A second "u0" at the far end of the list to remove must still be found, although 4999 other
  // names lie between the two.
  long_lists.RpmPackages.Uninstall.push_back("u0");
  // Goes to the front because all the matches of one installed name come together: both "u0" lines
  // precede the one for "u250". That makes 21 install/uninstall lines.
  long_lists_conflicts.insert(long_lists_conflicts.begin(), installUninstall("u0"));
  // "i17" is installed, and "u4750" is in both package lists because 4750 is a multiple of 250.
  // "u17x" only resembles a listed name and must match nothing.
  long_lists.RpmPackages.Override = {{"i17", "u17x"}, {"x", "u4750"}};
  // These come after all the install/uninstall lines, in the order of the comparisons. "u4750" is
  // reported twice, once for each package list that holds it.
  for (const std::string& line : {installTo("u4750"), installFrom("i17"), uninstallTo("u4750")}) {
    long_lists_conflicts.push_back(line);
  }

  // For two plain lists the expected count is one line per matching pair of entries: a name twice
  // in each gives 2 x 2 = 4 lines. The lines follow the first list, so installing b, a, b and
  // removing a, b gives b, a, b. Targets against sources differ: one target "b" gives a single
  // line even when two entries have "b" as their source.
  return {
      {"EmptyConfig", Config{}, {}},
      {"RepositoriesAndImagesAreNotCompared", unrelated_sections, {}},
      {"NoOverlap", packages({"a", "b"}, {"c"}, {{"d", "e"}}), {}},
      {"RepeatsWithinOneListAreNotConflicts",
       packages({"a", "a"}, {}, {{"b", "c"}, {"b", "c"}}),
       {}},
      {"OuterTwiceInnerOnce",
       packages({"a", "a"}, {"a"}),
       {installUninstall("a"), installUninstall("a")}},
      {"OuterOnceInnerThrice",
       packages({"a"}, {"a", "a", "a"}),
       {installUninstall("a"), installUninstall("a"), installUninstall("a")}},
      {"TwiceInEach",
       packages({"a", "a"}, {"a", "a"}),
       {installUninstall("a"), installUninstall("a"), installUninstall("a"),
        installUninstall("a")}},
      {"LinesFollowTheOuterList",
       packages({"b", "a", "b"}, {"a", "b"}),
       {installUninstall("b"), installUninstall("a"), installUninstall("b")}},
      {"NamesAreComparedByExactBytes",
       packages({"Vim", "vim ", "bash-5.2"}, {"vim", "vim", "bash"}),
       {}},
      {"EmptyNamesAreEqual", packages({""}, {""}), {installUninstall("")}},
      {"OverrideOntoItself", packages({}, {}, {{"a", "a"}}), {toIsFrom("a")}},
      {"ChainedOverridesReportTheMiddle",
       packages({}, {}, {{"a", "b"}, {"b", "c"}}),
       {toIsFrom("b")}},
      {"OneLinePerEntryHoweverManySources",
       packages({}, {}, {{"b", "x"}, {"b", "y"}, {"a", "b"}}),
       {toIsFrom("b")}},
      {"TwoEntriesWithTheSameTarget",
       packages({}, {}, {{"a", "b"}, {"c", "b"}, {"b", "d"}}),
       {toIsFrom("b"), toIsFrom("b")}},
      {"SameTargetThatIsNoSource", packages({}, {}, {{"a", "b"}, {"c", "b"}}), {}},
      {"InstallFromAndTo",
       packages({"b"}, {}, {{"a", "b"}, {"b", "c"}}),
       {installTo("b"), installFrom("b"), toIsFrom("b")}},
      {"UninstallLinesComeAfterInstallLines",
       packages({"b"}, {"a"}, {{"x", "a"}, {"b", "y"}}),
       {installFrom("b"), uninstallTo("a")}},
      {"UninstallFrom", packages({}, {"a"}, {{"a", "b"}}), {uninstallFrom("a")}},
      {"UnitConflictAlone", units({"u.service"}, {"u.service"}), {enableDisable("u.service")}},
      {"MaskIsNotCompared", units({"u.service"}, {"v.service"}, {"u.service", "v.service"}), {}},
      {"UnitSuffixMatters", units({"u"}, {"u.service"}), {}},
      {"FewSharedAmongThousands", long_lists, long_lists_conflicts},
      {"EveryComparisonInOrder",
       everything,
       {installUninstall("x"), installFrom("p"), uninstallTo("q"), uninstallFrom("q"),
        toIsFrom("r"), toIsFrom("q"), enableDisable("u.service"), enableDisable("u.service")}},
  };
}

std::vector<std::string> textsOf(const std::vector<ConfigConflict>& conflicts) {
  std::vector<std::string> texts;
  for (const ConfigConflict& conflict : conflicts) texts.push_back(conflict.text);
  return texts;
}

// Compares texts only; the lines have a test of their own below. The trace names the row, since
// all rows share one expectation.
TEST(ConflictCheckTest, FindsEveryConflictInOrder) {
  for (const ConflictCase& c : conflictCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(textsOf(findConfigConflicts(c.config)), ElementsAreArray(c.messages));
  }
}

// Each conflict begins at the earlier of the two entries that contradict each other, as the
// configuration's reader counted its lines; a configuration made in code has none to give.
TEST(ConflictCheckTest, EachConflictBeginsAtItsFirstName) {
  // The numbers beside the YAML count its lines, and each expected line is the smaller of the
  // pair. With "a.service" disabled at 3 and 5 and enabled at 7, the two pairs give 3 and 5. The
  // two halves of an override have their own lines: "vim-enhanced" is a target at 4 and a source
  // at 5, so its conflict is at 4. Adding a line to a YAML text shifts the numbers after it.
  const struct {
    const char* name;
    const char* yaml;
    std::vector<std::pair<std::string, int>> conflicts;  // text and line
  } cases[] = {
      {"InstallBeforeUninstall",
       "rpm_packages:\n"  // 1
       "  install:\n"     // 2
       "    - htop\n"     // 3
       "    - tmux\n"     // 4
       "  uninstall:\n"   // 5
       "    - tmux\n"     // 6
       "    - htop\n",    // 7
       {{installUninstall("htop"), 3}, {installUninstall("tmux"), 4}}},
      {"UninstallBeforeInstall",
       "rpm_packages:\n"        // 1
       "  uninstall: [tmux]\n"  // 2
       "  install:\n"           // 3
       "    - tmux\n",          // 4
       {{installUninstall("tmux"), 2}}},
      // Once for each entry of the inner list that holds the name, each from its own pair.
      {"OneNameTwiceInTheInnerList",
       "systemd_units:\n"    // 1
       "  disable:\n"        // 2
       "    - a.service\n"   // 3
       "    - b.service\n"   // 4
       "    - a.service\n"   // 5
       "  enable:\n"         // 6
       "    - a.service\n",  // 7
       {{enableDisable("a.service"), 3}, {enableDisable("a.service"), 5}}},
      {"OverridesAgainstTheLists",
       "rpm_packages:\n"             // 1
       "  override:\n"               // 2
       "    - from: vim-minimal\n"   // 3
       "      to: vim-enhanced\n"    // 4
       "    - from: vim-enhanced\n"  // 5
       "      to: neovim\n"          // 6
       "  install: [vim-minimal]\n"  // 7
       "  uninstall:\n"              // 8
       "    - neovim\n",             // 9
       {{installFrom("vim-minimal"), 3},
        {uninstallTo("neovim"), 6},
        {toIsFrom("vim-enhanced"), 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Config> config = decodeConfig(c.yaml);
    // Stops before *config is read, and shows the reader's own error if the YAML of a case is
    // broken.
    ASSERT_TRUE(config.ok()) << config.error().text;
    std::vector<std::pair<std::string, int>> found;
    for (const ConfigConflict& conflict : findConfigConflicts(*config)) {
      found.emplace_back(conflict.text, conflict.line);
    }
    EXPECT_THAT(found, ElementsAreArray(c.conflicts));
  }
  // The same conflict without any text behind it: it is still found, and 0 stands for "no line".
  const std::vector<ConfigConflict> unlined = findConfigConflicts(packages({"a"}, {"a"}));
  ASSERT_EQ(unlined.size(), 1u);
  EXPECT_EQ(unlined[0].line, 0);
}

}  // namespace
}  // namespace hostprep
