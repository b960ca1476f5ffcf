/*
 * Checks the findings that lintConfig and lintStatus give for a document: unknown sections and
 * keys, repeated items, an empty configuration, and a second document that a run would not read.
 * Most tests are tables passed to expectFindings, which compares findings whole and in order.
 * Several tests also run decodeConfig on the same text, so that the lint and the reader cannot
 * drift apart on what is known, empty or unreadable. PrintTo stays outside the unnamed namespace
 * because GoogleTest finds it by argument-dependent lookup in the namespace of LintFinding.
 */
#include "config/lint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace hostprep {

// Shows a finding whole in a failed expectation.
void PrintTo(const LintFinding& finding, std::ostream* out) {
  *out << "{lines:";
  for (int line : finding.lines) *out << ' ' << line;
  *out << ", \"" << finding.text << "\"}";
}

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The line numbers in findings count from 1 in document, so inserting a line there means changing
// both the numbers and the texts that repeat them.
struct LintCase {
  const char* name;
  std::string document;
  std::vector<LintFinding> findings;
};

// A failed ASSERT leaves this function only: the remaining rows of the table are skipped, while
// the calling test goes on with its next table. The function must return void for ASSERT to
// compile.
void expectFindings(const std::vector<LintCase>& cases) {
  for (const LintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<LintFinding>> findings = lintConfig(c.document);
    ASSERT_TRUE(findings.ok()) << findings.error().text;
    EXPECT_THAT(*findings, ElementsAreArray(c.findings));
  }
}

// Has no lines because nothing in particular is at fault. Where it is expected beside other
// findings it comes first, ahead of those that name a line.
const LintFinding kEmpty{{}, "the configuration is empty: no task has anything to do"};
// Only the tail of the message; the expectations put "line N: " in front. They turn it into a
// std::string first, as a string_view is not joined to a string with + here.
constexpr std::string_view kSecondDocument =
    "a second document begins here; a run reads only the first";

TEST(LintConfigTest, FullConfigurationHasNoFinding) {
  // Holds two near misses that must stay silent: "vim-minimal" is overridden twice but with
  // different targets, and "cups.service" is in both disable and mask, which are separate lists.
  const std::string document =
      "variant: fcos\n"
      "version: 1.0\n"
      "rpm_repositories:\n"
      "  add: [updates-testing]\n"
      "  remove: [fedora-cisco-openh264]\n"
      "rpm_packages:\n"
      "  install: [htop, tmux]\n"
      "  uninstall: [nano]\n"
      "  override:\n"
      "    - from: vim-minimal\n"
      "      to: vim-enhanced\n"
      "    - from: vim-minimal\n"
      "      to: neovim\n"
      "systemd_units:\n"
      "  enable: [systemd-networkd.service, sshd.service]\n"
      "  disable: [cups.service]\n"
      "  mask: [cups.service]\n"
      "docker_images:\n"
      "  pull: [registry.example.org/tools/toolbox:latest]\n";
  // The document is one the reader takes whole, so the lint's names are the reader's.
  Result<Config> config = decodeConfig(document);
  ASSERT_TRUE(config.ok()) << config.error().text;
  // A successful decode is not enough, because the reader also accepts a document whose sections
  // it does not know and simply finds no items there. The counts show that the override list and
  // the image list were really read.
  ASSERT_EQ(config->RpmPackages.Override.size(), 2u);
  ASSERT_EQ(config->DockerImages.Pull.size(), 1u);

  Result<std::vector<LintFinding>> findings = lintConfig(document);
  ASSERT_TRUE(findings.ok()) << findings.error().text;
  EXPECT_THAT(*findings, IsEmpty());
}

// A stray key at the top is called a section; one further down is called a key and named with the
// place that holds it. All the documents but the one with the merge key have an item in a known
// list, which keeps the finding about an empty configuration out of their rows. In the merge-key
// row "<<" merges nothing and "base" is not a known section, so "htop" reaches no list and the
// configuration counts as empty. A key that is a sequence or mapping has no name to quote, so its
// kind is given instead.
TEST(LintConfigTest, UnknownSectionsAndKeys) {
  expectFindings({
      {"a misspelt section",
       "rpm_packages:\n"
       "  install: [htop]\n"
       "systemd_unit:\n"
       "  enable: [sshd.service]\n",
       {{{3}, "line 3: unknown section \"systemd_unit\""}}},
      {"a misspelt key in a section, and keys that belong to another section",
       "rpm_packages:\n"
       "  install: [htop]\n"
       "  installs: [tmux]\n"
       "  pull: [toolbox]\n"
       "docker_images:\n"
       "  pull: [toolbox]\n"
       "  install: [htop]\n",
       {{{3}, "line 3: unknown key \"installs\" in rpm_packages"},
        {{4}, "line 4: unknown key \"pull\" in rpm_packages"},
        {{7}, "line 7: unknown key \"install\" in docker_images"}}},
      {"misspelt keys in an override entry",
       "rpm_packages:\n"
       "  override:\n"
       "    - form: vim-minimal\n"
       "      too: vim-enhanced\n"
       "    - {from: a, to: b, with: c}\n",
       {{{3}, "line 3: unknown key \"form\" in rpm_packages.override"},
        {{4}, "line 4: unknown key \"too\" in rpm_packages.override"},
        {{5}, "line 5: unknown key \"with\" in rpm_packages.override"}}},
      {"override is known in rpm_packages only",
       "rpm_packages:\n"
       "  install: [htop]\n"
       "systemd_units:\n"
       "  override: [{from: a, to: b}]\n",
       {{{4}, "line 4: unknown key \"override\" in systemd_units"}}},
      {"variant and version are known at the top only; keys match exactly",
       "variant: fcos\n"
       "version: 2\n"
       "Rpm_Packages:\n"
       "  install: [htop]\n"
       "docker_images:\n"
       "  variant: fcos\n"
       "  pull: [toolbox]\n"
       "\"rpm_packages\": {'install': [tmux]}\n",
       {{{3}, "line 3: unknown section \"Rpm_Packages\""},
        {{6}, "line 6: unknown key \"variant\" in docker_images"}}},
      {"names that need quoting are shown quoted",
       "docker_images: {pull: [a]}\n"
       "\"tab\\there\": 1\n"
       "~: 2\n",
       {{{2}, "line 2: unknown section \"tab\\there\""}, {{3}, "line 3: unknown section \"~\""}}},
      {"a merge key is an unknown key, so what it names is not merged",
       "base: &base {install: [htop]}\n"
       "rpm_packages:\n"
       "  <<: *base\n",
       {kEmpty,
        {{1}, "line 1: unknown section \"base\""},
        {{3}, "line 3: unknown key \"<<\" in rpm_packages"}}},
      {"keys that are collections",
       "[a, b]: 1\n"
       "rpm_packages:\n"
       "  install: [htop]\n"
       "  ? {x: 1}\n"
       "  : [tmux]\n"
       "  override:\n"
       "    - {[from]: a, to: b}\n",
       {{{1}, "line 1: unknown section: the key is a sequence, not a name"},
        {{4}, "line 4: unknown key in rpm_packages: the key is a mapping, not a name"},
        {{7}, "line 7: unknown key in rpm_packages.override: the key is a sequence, not a name"}}},
  });
}

TEST(LintConfigTest, ItemsListedTwice) {
  expectFindings({
      {"a package twice, on two lines and on one",
       "rpm_packages:\n"
       "  install:\n"
       "    - htop\n"
       "    - tmux\n"
       "    - htop\n"
       "  uninstall: [nano, nano]\n",
       {{{3, 5}, "lines 3 and 5: \"htop\" is listed twice in rpm_packages.install"},
        {{6}, "line 6: \"nano\" is listed twice in rpm_packages.uninstall"}}},
      {"each repetition is named against the first",
       "docker_images:\n"
       "  pull:\n"
       "    - toolbox\n"
       "    - toolbox\n"
       "    - toolbox\n",
       {{{3, 4}, "lines 3 and 4: \"toolbox\" is listed twice in docker_images.pull"},
        {{3, 5}, "lines 3 and 5: \"toolbox\" is listed twice in docker_images.pull"}}},
      {"a unit twice in enable; the same name in other lists is no repetition",
       "systemd_units:\n"
       "  enable: [sshd.service, cups.service, sshd.service]\n"
       "  disable: [sshd.service]\n"
       "  mask: [cups.service]\n"
       "rpm_repositories:\n"
       "  add: [sshd.service]\n",
       {{{2}, "line 2: \"sshd.service\" is listed twice in systemd_units.enable"}}},
      {"quoting and a written tag do not change the text; nulls are no items",
       "rpm_repositories:\n"
       "  remove:\n"
       "    - cisco\n"
       "    - \"cisco\"\n"
       "    - !!str 1.0\n"
       "    - '1.0'\n"
       "    - ~\n"
       "    - null\n"
       "    - 1.00\n",
       {{{3, 4}, "lines 3 and 4: \"cisco\" is listed twice in rpm_repositories.remove"},
        {{5, 6}, "lines 5 and 6: \"1.0\" is listed twice in rpm_repositories.remove"}}},
      {"an override pair twice; the same from with another to is no repetition",
       "rpm_packages:\n"
       "  override:\n"
       "    - from: vim-minimal\n"
       "      to: vim-enhanced\n"
       "    - {from: vim-minimal, to: neovim}\n"
       "    - to: vim-enhanced\n"
       "      from: vim-minimal\n"
       "    - {from: a}\n"
       "    - {from: a, to: ~}\n",
       {{{3, 6},
         "lines 3 and 6: \"vim-minimal\" to \"vim-enhanced\" is listed twice in "
         "rpm_packages.override"},
        {{8, 9}, "lines 8 and 9: \"a\" to \"\" is listed twice in rpm_packages.override"}}},
  });
}

// What the reader makes of a document: refused, no item in any list, or some item.
enum class Decoded { kRefused, kNoItem, kSomeItem };

// Reduces the reader's result to what the tables need. A refusal is a result here and not a
// failure of the test, since one table expects it.
Decoded decoded(const std::string& document) {
  Result<Config> config = decodeConfig(document);
  if (!config.ok()) return Decoded::kRefused;
  const Config& c = *config;
  // Goes through the eight lists of names by pointer, which avoids copying them. Override holds
  // pairs and not strings, so it cannot join this loop and is looked at last.
  for (const std::vector<std::string>* list :
       {&c.RpmRepositories.Add, &c.RpmRepositories.Remove, &c.RpmPackages.Install,
        &c.RpmPackages.Uninstall, &c.SystemdUnits.Enable, &c.SystemdUnits.Disable,
        &c.SystemdUnits.Mask, &c.DockerImages.Pull}) {
    // The number of items decides, not their content: a quoted empty name or an override entry {}
    // counts as something to do, while a null in a list does not.
    if (!list->empty()) return Decoded::kSomeItem;
  }
  return c.RpmPackages.Override.empty() ? Decoded::kNoItem : Decoded::kSomeItem;
}

// Each table is also checked against the reader, so that "empty" means what a run would see.
void expectFindings(const std::vector<LintCase>& cases, Decoded expected) {
  // Calls the overload with one parameter, then decodes each document again. EXPECT lets the loop
  // reach every row, so one disagreement with the reader does not hide another.
  expectFindings(cases);
  for (const LintCase& c : cases) {
    EXPECT_EQ(decoded(c.document), expected) << c.name;
  }
}

// Three tables, one for each value of Decoded. Without any item the finding about an empty
// configuration comes first, even when an unknown section or a second document is reported too.
// With one item anywhere there is no finding. A document that is valid YAML but of the wrong
// shape, such as a list at the top, makes the reader refuse while the lint still succeeds with no
// findings, and it must not be called empty.
TEST(LintConfigTest, EmptyConfigurations) {
  expectFindings(
      {
          {"no text", "", {kEmpty}},
          {"only a comment", "# to be filled in\n", {kEmpty}},
          {"an empty document", "---\n", {kEmpty}},
          {"null", "null\n", {kEmpty}},
          {"tilde after a document start", "--- ~\n", {kEmpty}},
          {"an empty mapping", "{}\n", {kEmpty}},
          {"variant, version and image_mode only",
           "variant: fcos\nversion: 1.0\nimage_mode: layer\n",
           {kEmpty}},
          {"null sections and empty or null lists",
           "rpm_repositories:\n"
           "rpm_packages:\n"
           "  install: []\n"
           "  uninstall:\n"
           "  override: [~]\n"
           "systemd_units: {enable: [~, null], disable: [], mask: ~}\n"
           "docker_images: {}\n",
           {kEmpty}},
          {"everything under an unknown section",
           "systemd_unit:\n"
           "  enable: [sshd.service]\n",
           {kEmpty, {{1}, "line 1: unknown section \"systemd_unit\""}}},
          {"only the first document counts",
           "---\n"
           "---\n"
           "rpm_packages: {install: [htop]}\n",
           {kEmpty, {{2}, "line 2: " + std::string(kSecondDocument)}}},
      },
      Decoded::kNoItem);
  // One item anywhere is something to do.
  expectFindings(
      {
          {"one image", "docker_images: {pull: [toolbox]}\n", {}},
          {"one repository to remove", "rpm_repositories:\n  remove: [cisco]\n", {}},
          {"one override", "rpm_packages:\n  override:\n    - {from: a, to: b}\n", {}},
          {"an override entry with no names", "rpm_packages: {override: [{}]}\n", {}},
          {"an empty quoted name", "systemd_units: {mask: [\"\"]}\n", {}},
      },
      Decoded::kSomeItem);
  // A document that the reader refuses is the reader's to report.
  expectFindings(
      {
          {"a list as the document", "[htop]\n", {}},
          {"a text as the document", "rpm_packages\n", {}},
          {"a section that is a list", "rpm_packages: [htop]\n", {}},
          {"a list that is a text", "rpm_packages: {install: htop}\n", {}},
          {"an item that is a list", "rpm_packages: {install: [[htop]]}\n", {}},
          {"an override that is a text", "rpm_packages: {override: [vim]}\n", {}},
      },
      Decoded::kRefused);
}

// A run reads the first document of either file; what follows is lost without a word.
TEST(LintTest, ASecondDocumentInEitherFile) {
  const struct {
    const char* name;
    std::string document;
    int line;  // where the second document begins; 0 for none
  } kCases[] = {
      {"after a document start", "rpm_packages: {install: [htop]}\n---\nvariant: fcos\n", 2},
      {"after a document end", "rpm_packages: {install: [htop]}\n...\n\nvariant: fcos\n", 4},
      {"an empty second document", "---\nrpm_packages: {install: [htop]}\n--- ~\n", 3},
      {"an end marker only", "rpm_packages: {install: [htop]}\n...\n", 0},
      {"one document", "---\nrpm_packages: {install: [htop]}\n", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<LintFinding> expected;
    if (c.line != 0) {
      expected.push_back(
          {{c.line}, "line " + std::to_string(c.line) + ": " + std::string(kSecondDocument)});
    }
    Result<std::vector<LintFinding>> config = lintConfig(c.document);
    ASSERT_TRUE(config.ok()) << config.error().text;
    EXPECT_THAT(*config, ElementsAreArray(expected));
    // The same text is given to both functions and the same list expected. lintStatus therefore
    // reports the second document but says nothing about the configuration's sections in it.
    EXPECT_THAT(lintStatus(c.document), ElementsAreArray(expected));
  }
  // lintStatus returns a plain list with no room for an error, so text that cannot be parsed gives
  // an empty list, even with a "---" in it.
  EXPECT_THAT(lintStatus("system: [\n---\n"), IsEmpty())
      << "the reader reports what it cannot read";
}

TEST(LintConfigTest, Aliases) {
  expectFindings({
      {"an alias written as an item is named by its own line",
       "rpm_packages:\n"
       "  install:\n"
       "    - &h htop\n"
       "    - tmux\n"
       "    - *h\n",
       {{{3, 5}, "lines 3 and 5: \"htop\" is listed twice in rpm_packages.install"}}},
      {"a replayed list names the anchored lines and the alias",
       "rpm_packages:\n"
       "  install: &l\n"
       "    - htop\n"
       "    - htop\n"
       "systemd_units:\n"
       "  enable: *l\n",
       {{{3, 4}, "lines 3 and 4: \"htop\" is listed twice in rpm_packages.install"},
        {{3, 4, 6},
         "lines 3 and 4: \"htop\" is listed twice in systemd_units.enable, through the alias at "
         "line 6"}}},
      {"a replayed section is judged where the alias puts it",
       "rpm_packages: &p\n"
       "  install: [htop]\n"
       "  installs: [tmux]\n"
       "docker_images: *p\n",
       {{{3}, "line 3: unknown key \"installs\" in rpm_packages"},
        {{2, 4}, "line 2: unknown key \"install\" in docker_images, through the alias at line 4"},
        {{3, 4},
         "line 3: unknown key \"installs\" in docker_images, through the alias at line 4"}}},
      {"a replayed override entry",
       "templates:\n"
       "  - &o {from: a, too: b}\n"
       "rpm_packages:\n"
       "  override:\n"
       "    - *o\n"
       "    - {from: a, to: b}\n"
       "    - *o\n",
       {{{1}, "line 1: unknown section \"templates\""},
        {{2, 5},
         "line 2: unknown key \"too\" in rpm_packages.override, through the alias at line 5"},
        {{2, 7},
         "line 2: unknown key \"too\" in rpm_packages.override, through the alias at line 7"},
        {{5, 7}, "lines 5 and 7: \"a\" to \"\" is listed twice in rpm_packages.override"}}},
      {"an alias as a key",
       "variant: &k rpm_package\n"
       "docker_images: {pull: [toolbox]}\n"
       "*k : {install: [htop]}\n",
       {{{3}, "line 3: unknown section \"rpm_package\""}}},
      {"an alias inside an anchored node, replayed by another alias",
       "name: &n htop\n"
       "packages: &p {install: [*n, tmux, *n]}\n"
       "rpm_packages: *p\n",
       {{{1}, "line 1: unknown section \"name\""},
        {{2}, "line 2: unknown section \"packages\""},
        {{1, 3},
         "line 1: \"htop\" is listed twice in rpm_packages.install, through the alias at line 3"}}},
  });
}

// Covers an unclosed mapping, an alias without an anchor, a tab used as indentation and brackets
// nested 2000 deep. In contrast to a document of the wrong shape, these make lintConfig itself
// fail.
TEST(LintConfigTest, UnreadableDocumentGivesTheReadersError) {
  for (const std::string& document : std::vector<std::string>{
           "rpm_packages: {install: [htop]\n",
           "rpm_packages:\n  install: *missing\n",
           "rpm_packages:\n\tinstall: [htop]\n",
           std::string(2000, '[') + std::string(2000, ']'),
       }) {
    // The nested document is 4000 characters long, so the trace shows only its beginning.
    SCOPED_TRACE(document.substr(0, 40));
    Result<std::vector<LintFinding>> findings = lintConfig(document);
    ASSERT_FALSE(findings.ok());
    Result<Config> config = decodeConfig(document);
    ASSERT_FALSE(config.ok());
    // Compared only once both calls have failed. The texts must be identical, so that a user sees
    // the same message from the lint as from a run.
    EXPECT_EQ(findings.error().text, config.error().text);
  }
}

}  // namespace
}  // namespace hostprep
