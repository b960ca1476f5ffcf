#include "config/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace hostprep {
namespace {

// The whole record as one line of text, so that a mismatch shows every field.
std::string describe(const Config& c) {
  std::ostringstream out;
  auto list = [&](std::string_view name, const std::vector<std::string>& items) {
    out << ' ' << name << "=[";
    for (size_t i = 0; i < items.size(); ++i) out << (i ? "," : "") << '"' << items[i] << '"';
    out << ']';
  };
  out << "variant=\"" << c.Variant << "\" version=" << c.Version
      << " image_mode=" << kImageModeWords[static_cast<size_t>(c.ImageMode)];
  list("add", c.RpmRepositories.Add);
  list("remove", c.RpmRepositories.Remove);
  list("install", c.RpmPackages.Install);
  list("uninstall", c.RpmPackages.Uninstall);
  out << " override=[";
  for (const OverridePair& pair : c.RpmPackages.Override) {
    out << '"' << pair.From << "\"->\"" << pair.To << "\";";
  }
  out << ']';
  list("enable", c.SystemdUnits.Enable);
  list("disable", c.SystemdUnits.Disable);
  list("mask", c.SystemdUnits.Mask);
  list("pull", c.DockerImages.Pull);
  return out.str();
}

// The record that all three spellings in the next test must decode to. A value changed here has to
// be changed in the block, flow and anchored texts as well.
Config fullConfig() {
  Config c;
  c.Variant = "fcos";
  c.Version = 1.5;
  c.RpmRepositories.Add = {"updates-testing"};
  c.RpmRepositories.Remove = {"cisco", "fedora-modular"};
  c.RpmPackages.Install = {"vim", "htop"};
  c.RpmPackages.Uninstall = {"nano"};
  c.RpmPackages.Override = {{"zram", "zram-ng"}, {"old", "new"}};
  c.SystemdUnits.Enable = {"sshd.service"};
  c.SystemdUnits.Disable = {"cups.service"};
  c.SystemdUnits.Mask = {"ctrl-alt-del.target"};
  c.DockerImages.Pull = {"docker.io/library/nginx:1.25"};
  return c;
}

TEST(DecodeConfigTest, DecodesEveryFieldInAnyForm) {
  // The second override gives its keys as to, then from, and must still come out as {"old",
  // "new"}: keys are matched by name, not by position. The install list is also indented no deeper
  // than its key, which YAML allows for block sequences.
  const std::string block =
      "variant: fcos\n"
      "version: 1.5\n"
      "rpm_repositories:\n"
      "  add:\n"
      "    - updates-testing\n"
      "  remove: [cisco, fedora-modular]\n"
      "rpm_packages:\n"
      "  install:\n"
      "  - vim\n"
      "  - 'htop'\n"
      "  uninstall: [\"nano\"]\n"
      "  override:\n"
      "    - from: zram\n"
      "      to: zram-ng\n"
      "    - {to: new, from: old}\n"
      "systemd_units:\n"
      "  enable: [sshd.service]\n"
      "  disable: [cups.service]\n"
      "  mask: [ctrl-alt-del.target]\n"
      "docker_images:\n"
      "  pull:\n"
      "    - docker.io/library/nginx:1.25\n";
  const std::string flow =
      "{variant: \"fcos\", version: 1.5, rpm_repositories: {add: [updates-testing],"
      " remove: [cisco, fedora-modular]}, rpm_packages: {install: [vim, htop],"
      " uninstall: [nano], override: [{from: zram, to: zram-ng}, {from: old, to: new}]},"
      " systemd_units: {enable: [sshd.service], disable: [cups.service],"
      " mask: [ctrl-alt-del.target]}, docker_images: {pull: [docker.io/library/nginx:1.25]}}";
  // Sections come in another order here, and the anchors are never referred to. The "..." line
  // ends the first document, so Variant must stay "fcos" and not become "second document".
  const std::string anchored =
      "# comments and anchors change nothing\n"
      "--- \n"
      "rpm_packages: &packages\n"
      "  install: &install [vim, htop]\n"
      "  uninstall: [nano]\n"
      "  override: [{from: zram, to: zram-ng}, &pair {from: old, to: new}]\n"
      "variant: fcos  # trailing comment\n"
      "version: 1.5\n"
      "rpm_repositories: {add: [updates-testing], remove: [cisco, fedora-modular]}\n"
      "systemd_units: {enable: [sshd.service], disable: [cups.service],\n"
      "  mask: [ctrl-alt-del.target]}\n"
      "docker_images: {pull: [docker.io/library/nginx:1.25]}\n"
      "...\n"
      "variant: second document\n";
  for (const std::string& input : {block, flow, anchored}) {
    Result<Config> config = decodeConfig(input);
    ASSERT_TRUE(config.ok()) << input << "\n" << config.error().text;
    EXPECT_EQ(describe(*config), describe(fullConfig())) << input;
  }
}

TEST(DecodeConfigTest, AppliesTheLenientRules) {
  static const struct {
    std::string_view name;
    std::string_view input;
    Config (*expected)();
  } kCases[] = {
      {"empty file", "", [] { return Config{}; }},
      {"comments only", "# nothing here\n\n", [] { return Config{}; }},
      {"bare marker", "---\n", [] { return Config{}; }},
      {"null and empty values leave fields empty",
       "variant:\nversion: ~\nrpm_repositories: null\nrpm_packages:\n  install: Null\n"
       "  override: NULL\nsystemd_units: {}\ndocker_images: {pull: []}\n",
       [] { return Config{}; }},
      {"unknown and capitalised keys are skipped with their values",
       "Variant: [not, text]\nVERSION: x\nextra: {version: oops}\nvariant: dnf\n"
       "rpm_packages:\n  Install: {a: b}\n  install: [vim]\n  update: true\n"
       "  override: [{from: a, to: b, via: {c: d}, From: x}]\n",
       [] {
         Config c;
         c.Variant = "dnf";
         c.RpmPackages.Install = {"vim"};
         c.RpmPackages.Override = {{"a", "b"}};
         return c;
       }},
      {"text fields take scalars literally",
       "variant: 1.0\nrpm_packages:\n  install: [yes, 'null', \"~\", 0x1F, 2024-05-01, true, ''"
       ", \"  padded  \", !!int 5]\n",
       [] {
         Config c;
         c.Variant = "1.0";
         c.RpmPackages.Install = {"yes",  "null", "~",          "0x1F", "2024-05-01",
                                  "true", "",     "  padded  ", "5"};
         return c;
       }},
      {"block scalars keep their line breaks", "variant: |\n  fcos\n",
       [] {
         Config c;
         c.Variant = "fcos\n";
         return c;
       }},
      {"null list items are dropped, duplicates kept",
       "rpm_repositories:\n  add:\n    - a\n    -\n    - ~\n    - b\n    - a\n  remove: [x, null, "
       "y]\n",
       [] {
         Config c;
         c.RpmRepositories.Add = {"a", "b", "a"};
         c.RpmRepositories.Remove = {"x", "y"};
         return c;
       }},
      {"override entries fill what they give",
       "rpm_packages:\n  override:\n    - from: only-from\n    -\n    - to: only-to\n    - {}\n",
       [] {
         Config c;
         c.RpmPackages.Override = {{"only-from", ""}, {"", "only-to"}, {"", ""}};
         return c;
       }},
      {"aliases stand for their anchored nodes, wherever they are",
       "x-names: &names [vim, &h htop]\nx-pair: &pair {from: a, to: *h}\n"
       "rpm_packages:\n  install: *names\n  uninstall: [*h, nano]\n  override: [*pair, *pair]\n"
       "systemd_units: &units {enable: [a.service]}\nrpm_repositories: *units\n",
       [] {
         Config c;
         c.RpmPackages.Install = {"vim", "htop"};
         c.RpmPackages.Uninstall = {"htop", "nano"};
         c.RpmPackages.Override = {{"a", "htop"}, {"a", "htop"}};
         c.SystemdUnits.Enable = {"a.service"};
         return c;
       }},
      {"integer version", "version: 2\n",
       [] {
         Config c;
         c.Version = 2;
         return c;
       }},
      {"other number forms", "version: 0x10\n",
       [] {
         Config c;
         c.Version = 16;
         return c;
       }},
      {"octal", "version: 0o17\n",
       [] {
         Config c;
         c.Version = 15;
         return c;
       }},
      {"exponent", "version: -2.5e3\n",
       [] {
         Config c;
         c.Version = -2500;
         return c;
       }},
      {"tagged float", "version: !!float 3\n",
       [] {
         Config c;
         c.Version = 3;
         return c;
       }},
      {"image mode layer", "image_mode: layer\n",
       [] {
         Config c;
         c.ImageMode = ImageModePolicy::kLayer;
         return c;
       }},
      {"image mode upgrade, quoted", "image_mode: 'upgrade'\n",
       [] {
         Config c;
         c.ImageMode = ImageModePolicy::kUpgrade;
         return c;
       }},
      {"image mode null keeps the refusal", "image_mode:\nversion: 1\n",
       [] {
         Config c;
         c.Version = 1;
         return c;
       }},
  };
  for (const auto& c : kCases) {
    Result<Config> config = decodeConfig(std::string(c.input));
    ASSERT_TRUE(config.ok()) << c.name << ": " << config.error().text;
    EXPECT_EQ(describe(*config), describe(c.expected())) << c.name;
  }
}

// These two values stand apart from the table because NaN compares unequal to itself and needs
// std::isnan, whereas negative infinity can be compared directly.
TEST(DecodeConfigTest, ReadsInfiniteAndNotANumberVersions) {
  Result<Config> inf = decodeConfig("version: -.Inf\n");
  ASSERT_TRUE(inf.ok()) << inf.error().text;
  EXPECT_EQ(inf->Version, -HUGE_VAL);
  Result<Config> nan = decodeConfig("version: .nan\n");
  ASSERT_TRUE(nan.ok()) << nan.error().text;
  EXPECT_TRUE(std::isnan(nan->Version));
}

TEST(DecodeConfigTest, ReportsEveryTypeErrorAndRepeatedKeyInDocumentOrder) {
  static const struct {
    std::string_view input;
    std::string_view errors;  // the lines after "yaml: unmarshal errors:"
  } kCases[] = {
      {"variant: fcos\nversion: \"1.0\"\nrpm_packages:\n  uninstall: [a]\n  install: vim\n",
       "line 2: cannot unmarshal !!str `1.0` into float\n"
       "  line 5: cannot unmarshal !!str `vim` into list of text"},
      {"version: true\n", "line 1: cannot unmarshal !!bool `true` into float"},
      {"version: 2024-05-01\n", "line 1: cannot unmarshal !!timestamp `2024-05-01` into float"},
      {"version: ''\n", "line 1: cannot unmarshal !!str `` into float"},
      {"version: !!str 1\n", "line 1: cannot unmarshal !!str `1` into float"},
      {"version: !!int x\n", "line 1: cannot unmarshal !!int `x` into float"},
      {"version: !custom 1\n", "line 1: cannot unmarshal !custom `1` into float"},
      {"version: abcdefghij\n", "line 1: cannot unmarshal !!str `abcdefghij` into float"},
      {"version: abcdefghijk\n", "line 1: cannot unmarshal !!str `abcdefg...` into float"},
      {"version:\n  - 1\n", "line 2: cannot unmarshal !!seq into float"},
      {"variant: [fcos]\n", "line 1: cannot unmarshal !!seq into text"},
      {"image_mode: rebase\n",
       "line 1: cannot unmarshal !!str `rebase` into image_mode (refuse, layer or upgrade)"},
      {"image_mode: Layer\n",
       "line 1: cannot unmarshal !!str `Layer` into image_mode (refuse, layer or upgrade)"},
      {"image_mode: 1\n",
       "line 1: cannot unmarshal !!int `1` into image_mode (refuse, layer or upgrade)"},
      {"image_mode: [layer]\n",
       "line 1: cannot unmarshal !!seq into image_mode (refuse, layer or upgrade)"},
      {"variant: {name: fcos}\n", "line 1: cannot unmarshal !!map into text"},
      {"rpm_packages:\n  install:\n    - vim\n    - [a, b]\n    - x: y\n    - htop\n",
       "line 4: cannot unmarshal !!seq into text\n"
       "  line 5: cannot unmarshal !!map into text"},
      {"systemd_units:\n  mask: {a: b}\n", "line 2: cannot unmarshal !!map into list of text"},
      {"docker_images:\n  pull: 12\n", "line 2: cannot unmarshal !!int `12` into list of text"},
      {"rpm_packages:\n  override: zram\n",
       "line 2: cannot unmarshal !!str `zram` into list of overrides"},
      {"rpm_packages:\n  override:\n    - zram\n    - [a]\n    - from: [a]\n      to: b\n",
       "line 3: cannot unmarshal !!str `zram` into override\n"
       "  line 4: cannot unmarshal !!seq into override\n"
       "  line 5: cannot unmarshal !!seq into text"},
      {"rpm_repositories: yes\n",
       "line 1: cannot unmarshal !!str `yes` into section rpm_repositories"},
      {"rpm_packages: [a]\n", "line 1: cannot unmarshal !!seq into section rpm_packages"},
      {"systemd_units: 1.5\n", "line 1: cannot unmarshal !!float `1.5` into section systemd_units"},
      {"docker_images: x\n", "line 1: cannot unmarshal !!str `x` into section docker_images"},
      {"- variant\n", "line 1: cannot unmarshal !!seq into config"},
      {"fcos\n", "line 1: cannot unmarshal !!str `fcos` into config"},
      {"variant: a\nversion: 1\nvariant: b\n",
       "line 3: mapping key \"variant\" already defined at line 1"},
      // A mapping with a repeated key is not decoded, so its type errors go unreported.
      {"version: x\nrpm_packages:\n  install: vim\n  other: 1\n  other: 2\nvariant: [a]\n",
       "line 1: cannot unmarshal !!str `x` into float\n"
       "  line 5: mapping key \"other\" already defined at line 4\n"
       "  line 6: cannot unmarshal !!seq into text"},
      {"rpm_packages:\n  override:\n    - from: a\n      'from': b\n      from: c\n",
       "line 4: mapping key \"from\" already defined at line 3\n"
       "  line 5: mapping key \"from\" already defined at line 3"},
      {"\"a\\tb\": 1\n\"a\\tb\": 2\n", "line 2: mapping key \"a\\tb\" already defined at line 1"},
      // Repetitions in a mapping of more keys than the first few, found as early as in a short
      // one: the ninth key repeats the eighth, the tenth the first, the thirteenth the eleventh
      // and the fourteenth the second.
      {"k1: 1\nk2: 1\nk3: 1\nk4: 1\nk5: 1\nk6: 1\nk7: 1\nk8: 1\nk8: 2\nk1: 2\nk11: 1\n"
       "k12: 1\nk11: 2\nk2: 2\n",
       "line 9: mapping key \"k8\" already defined at line 8\n"
       "  line 10: mapping key \"k1\" already defined at line 1\n"
       "  line 13: mapping key \"k11\" already defined at line 11\n"
       "  line 14: mapping key \"k2\" already defined at line 2"},
      // Through an alias, the message names the line of the anchored node.
      {"bad: &bad [x]\nvariant: *bad\n", "line 1: cannot unmarshal !!seq into text"},
  };
  for (const auto& c : kCases) {
    Result<Config> config = decodeConfig(std::string(c.input));
    ASSERT_FALSE(config.ok()) << c.input;
    EXPECT_EQ(config.error().text, "yaml: unmarshal errors:\n  " + std::string(c.errors))
        << c.input;
  }
}

TEST(DecodeConfigTest, PassesSyntaxErrorsOnUnchanged) {
  Result<Config> config = decodeConfig("variant: fcos\nversion: [1\n");
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().text, "yaml: line 3: did not find expected ',' or ']'");
}

TEST(DecodeConfigTest, StopsWhenAliasesMultiplyTheWork) {
  // One mapping of 2000 keys, visited through 2000 aliases: a few kilobytes of text that
  // would make millions of visits.
  std::string input = "x: &m {";
  // Writes k0: 1, k1: 1, and so on. With the from key added below, the mapping has 2001 keys, so
  // visiting it through 2000 aliases would take 2000 * 2001 = 4,002,000 key visits.
  for (int i = 0; i < 2000; ++i) input.append("k").append(std::to_string(i)).append(": 1, ");
  input += "from: a}\nrpm_packages:\n  override: [";
  // The comma after the last alias adds no item, since YAML allows one before the closing bracket;
  // the input is thus valid and only the amount of work can make it fail.
  for (int i = 0; i < 2000; ++i) input += "*m, ";
  input += "]\n";
  Result<Config> config = decodeConfig(input);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().text, "yaml: document grows too large through its aliases");

  // The same shape with a few aliases is fine.
  std::string modest = "x: &m {k: 1, from: a}\nrpm_packages:\n  override: [*m, *m, *m]\n";
  Result<Config> ok = decodeConfig(modest);
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_EQ(ok->RpmPackages.Override.size(), 3u);
}

// No trimming and no case folding: a space on either side or one capital letter is enough to make
// the answer false.
TEST(IsFcosTest, MatchesTheWholeLowerCaseWordOnly) {
  static const struct {
    std::string_view variant;
    bool fcos;
  } kCases[] = {{"fcos", true},   {"FCOS", false},  {"Fcos", false},
                {"fcos ", false}, {" fcos", false}, {"", false}};
  for (const auto& c : kCases) {
    Config config;
    config.Variant = std::string(c.variant);
    EXPECT_EQ(isFcos(config), c.fcos) << '"' << c.variant << '"';
  }
}

}  // namespace
}  // namespace hostprep
