#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/conflicts.h"

namespace hostprep {
namespace {

using ::testing::IsEmpty;

// Puts `name` alone into the list that `list` names, at line 7.
Config withName(const std::string& list, const std::string& name) {
  Config config;
  if (list == "rpm_repositories.add") config.RpmRepositories.Add = {name};
  if (list == "rpm_packages.install") config.RpmPackages.Install = {name};
  if (list == "rpm_packages.uninstall") config.RpmPackages.Uninstall = {name};
  if (list == "rpm_packages.override.from") config.RpmPackages.Override = {{name, "sample-b"}};
  if (list == "rpm_packages.override.to") config.RpmPackages.Override = {{"sample-a", name}};
  if (list == "systemd_units.enable") config.SystemdUnits.Enable = {name};
  if (list == "systemd_units.mask") config.SystemdUnits.Mask = {name};
  if (list == "docker_images.pull") config.DockerImages.Pull = {name};
  config.Lines[list] = {7};
  return config;
}

struct NameCase {
  std::string list;
  std::string name;
  std::string quoted;  // as the line shows it
  std::string reason;  // after "(line 7) "; empty for a name that stays allowed
};

constexpr char kPattern[] = "dnf would take it for a pattern, rpm -q for one package name.";
constexpr char kSpec[] = "dnf would take it for a version spec, rpm -q for one package name.";
constexpr char kLogLine[] = "it would reorder or break the log line that shows it.";
constexpr char kNothing[] = "is empty; it names nothing for a tool to act on.";

TEST(InvalidNameTest, EachKindIsRefusedWithItsReasonInTheListsItConcerns) {
  const NameCase cases[] = {
      // Read one way by dnf and another by rpm -q: refused in the package lists.
      {"rpm_packages.install", "sample-h*", R"("sample-h*")",
       std::string(R"(holds the glob character "*"; )") + kPattern},
      {"rpm_packages.uninstall", "sample-n?", R"("sample-n?")",
       std::string(R"(holds the glob character "?"; )") + kPattern},
      {"rpm_packages.override.from", "sample-[ab]", R"("sample-[ab]")",
       std::string(R"(holds the glob character "["; )") + kPattern},
      {"rpm_packages.override.to", "sample jq", R"("sample jq")",
       std::string("holds a blank; ") + kSpec},
      {"rpm_packages.install", "sample-jq = 1.0", R"("sample-jq = 1.0")",
       std::string("holds a blank; ") + kSpec},
      {"rpm_packages.install", "jq>=1.6", R"("jq>=1.6")", std::string(R"(holds ">"; )") + kSpec},
      {"rpm_packages.uninstall", "jq<2", R"("jq<2")", std::string(R"(holds "<"; )") + kSpec},
      {"rpm_packages.override.to", "jq=1.6", R"("jq=1.6")", std::string(R"(holds "="; )") + kSpec},
      {"rpm_packages.install", "@core", R"("@core")",
       R"(begins with "@"; dnf would take it for a group or module, rpm -q for one package name.)"},
      {"rpm_packages.uninstall", "@nodejs:18", R"("@nodejs:18")",
       R"(begins with "@"; dnf would take it for a group or module, rpm -q for one package name.)"},
      {"rpm_packages.install", "/usr/bin/jq", R"("/usr/bin/jq")",
       R"(begins with "/"; dnf would take it for a file that a package provides, rpm -q for one )"
       "package name."},
      // Several reasons: all named, the first one's consequence given.
      {"rpm_packages.uninstall", "-a *", R"("-a *")",
       R"(begins with "-", holds the glob character "*" and holds a blank; a tool would take it )"
       "for an option."},
      {"rpm_packages.install", "@x\u202e", R"("@x\u202e")",
       R"(begins with "@" and holds U+202E; dnf would take it for a group or module, rpm -q for )"
       "one package name."},
      // The same characters elsewhere reach their tool as one argument and mean what they say.
      {"systemd_units.enable", "with blank.service", "", ""},
      {"systemd_units.enable", "/etc/systemd/system/a.service", "", ""},
      {"docker_images.pull", "registry.example.org/a@sha256:00", "", ""},
      {"rpm_repositories.add", "updates=testing", "", ""},
      // A version written the way rpm -q reads it.
      {"rpm_packages.install", "sample-jq-1.0-1", "", ""},
      {"rpm_packages.override.to", "sample-editor-1:2.0-3.fc41.x86_64", "", ""},
      // The empty name, in every list.
      {"rpm_packages.install", "", R"("")", kNothing},
      {"rpm_repositories.add", "", R"("")", kNothing},
      {"docker_images.pull", "", R"("")", kNothing},
      // Characters that reorder or break a log line, in every list: each range at its ends, and
      // its neighbours, which stay allowed.
      {"systemd_units.mask", "a\u0085b", R"("a\u0085b")", std::string("holds U+0085; ") + kLogLine},
      {"docker_images.pull", "a\u2028b", R"("a\u2028b")", std::string("holds U+2028; ") + kLogLine},
      {"rpm_repositories.add", "a\u2029b", R"("a\u2029b")",
       std::string("holds U+2029; ") + kLogLine},
      {"systemd_units.enable", "a\u200eb", R"("a\u200eb")",
       std::string("holds U+200E; ") + kLogLine},
      {"systemd_units.enable", "a\u200fb", R"("a\u200fb")",
       std::string("holds U+200F; ") + kLogLine},
      {"docker_images.pull", "a\u202ab", R"("a\u202ab")", std::string("holds U+202A; ") + kLogLine},
      {"docker_images.pull", "a\u202eb\u2066", R"("a\u202eb\u2066")",
       std::string("holds U+202E; ") + kLogLine},
      {"rpm_packages.install", "a\u2066b", R"("a\u2066b")",
       std::string("holds U+2066; ") + kLogLine},
      {"rpm_packages.install", "a\u2069b", R"("a\u2069b")",
       std::string("holds U+2069; ") + kLogLine},
      {"docker_images.pull", "a\u0084b\u0086", "", ""},
      {"docker_images.pull", "a\u200db\u2027", "", ""},
      {"docker_images.pull", "a\u202fb\u2065\u206a", "", ""},
      {"rpm_packages.install", "caf\u00e9", "", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.list + " " + c.quoted);
    std::vector<InvalidName> invalid = findInvalidNames(withName(c.list, c.name));
    if (c.reason.empty()) {
      EXPECT_THAT(invalid, IsEmpty());
      continue;
    }
    ASSERT_EQ(invalid.size(), 1U);
    EXPECT_EQ(invalid[0].text,
              "Fatal: Name " + c.quoted + " in " + c.list + " (line 7) " + c.reason);
    EXPECT_EQ(invalid[0].line, 7);
  }
}

// A name is looked at a word of bytes at a time: a fault is found wherever it stands, in the
// first word, a later one or the last bytes, and a character beside one that is a fault is not
// taken for it anywhere either.
TEST(InvalidNameTest, AFaultIsFoundWhereverItStands) {
  using namespace std::string_literals;
  const struct {
    std::string list;
    std::string character;
    bool refused;
  } cases[] = {
      {"systemd_units.enable", "\x01", true},
      {"systemd_units.enable", "\x1f", true},
      {"systemd_units.enable", "\0"s, true},
      {"systemd_units.enable", "\x7f", true},
      {"systemd_units.enable", "\u202e", true},
      {"systemd_units.enable", "\u0085", true},
      {"systemd_units.enable", " ", false},
      {"systemd_units.enable", "~", false},
      {"systemd_units.enable", "\u00e9", false},
      {"rpm_packages.install", " ", true},
      {"rpm_packages.install", "*", true},
      {"rpm_packages.install", "[", true},
      {"rpm_packages.install", "<", true},
      {"rpm_packages.install", "=", true},
      {"rpm_packages.install", ">", true},
      {"rpm_packages.install", "?", true},
      {"rpm_packages.override.to", "\x1f", true},
      {"rpm_packages.override.from", "\u2066", true},
      // Their neighbours in the byte order.
      {"rpm_packages.install", "!", false},
      {"rpm_packages.install", ")", false},
      {"rpm_packages.install", "+", false},
      {"rpm_packages.install", ";", false},
      {"rpm_packages.install", "@", false},
      {"rpm_packages.install", "Z", false},
      {"rpm_packages.install", "\\", false},
      {"rpm_packages.install", "~", false},
  };
  for (const auto& c : cases) {
    for (std::size_t length = 2; length <= 26; ++length) {
      for (std::size_t at = 1; at < length; ++at) {
        std::string name(length, 'x');
        name.replace(at, 1, c.character);
        SCOPED_TRACE(c.list + " " + std::to_string(length) + " " + std::to_string(at));
        EXPECT_EQ(findInvalidNames(withName(c.list, name)).size(), c.refused ? 1U : 0U);
      }
    }
  }
}

}  // namespace
}  // namespace hostprep
