/*
 * Pins down how decodeConfigInit turns status YAML into a ConfigInit: which spellings a flag
 * takes, how the deployment time and the reboot record are read, and what is reported for input of
 * the wrong shape. Several tests compare the result through describe, which flattens a record to
 * one line, so that a flag set by mistake shows as clearly as one that is missing. Others read
 * single fields or compare the error text, line numbers included, so a change of wording or order
 * in the decoder's messages shows up here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "config/status.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

// Every flag that is true, by status key, and the deployment time.
std::string describe(ConfigInit record) {
  std::string text = "deployed_at=\"" + record.System.DeployedAt + "\" true:";
  for (const StatusFlag& flag : kStatusFlags) {
    // Keys come out in the order of kStatusFlags, each led by a blank, so a record without a true
    // flag ends right after "true:".
    if (flag.flag(record)) text.append(" ").append(flag.key);
  }
  return text;
}

// The expected text is built from testing::kStatusKeys while describe walks kStatusFlags, so the
// test passes only if both tables spell the set keys alike and hold them in the same order.
TEST(DecodeConfigInitTest, ReadsTheWrittenForm) {
  const testing::StatusFlags flags = {.Rebooted = true,
                                      .RepositoriesAdd = true,
                                      .Override = true,
                                      .Uninstall = true,
                                      .Disable = true,
                                      .Pull = true};
  std::string expected = "deployed_at=\"2024-05-01T10:00:00+02:00\" true:";
  for (const testing::StatusKey& key : testing::kStatusKeys) {
    // The member pointer can be null, so it has to be tested before it is applied to flags.
    if (key.flag && flags.*key.flag) expected.append(" ").append(key.status_key);
  }
  Result<ConfigInit> record =
      decodeConfigInit(testing::statusFileText("2024-05-01T10:00:00+02:00", flags));
  ASSERT_TRUE(record.ok()) << record.error().text;
  EXPECT_EQ(describe(*record), expected);
}

// Each input sets a single flag. Comparing the whole description, not just that flag, also catches
// a key that sets a second field or a different one.
TEST(DecodeConfigInitTest, SetsEachFlagFromItsOwnKey) {
  for (const StatusFlag& flag : kStatusFlags) {
    std::string input = std::string(flag.section) + ":\n  " + std::string(flag.field) + ": yes\n";
    Result<ConfigInit> record = decodeConfigInit(input);
    ASSERT_TRUE(record.ok()) << input << record.error().text;
    EXPECT_EQ(describe(*record), "deployed_at=\"\" true: " + std::string(flag.key)) << input;
  }
}

// The yes/no, y/n and on/off words count whether quoted or plain, but true and false only unquoted
// or tagged !!bool: quoted they are strings and refused. Nothing, ~ and null read as false, while
// an empty quoted string is an error. Odd capitals such as yEs are refused too.
TEST(DecodeConfigInitTest, TakesTheBooleanWordsOfAFlag) {
  static const struct {
    std::string_view value;    // as written after "rebooted: "
    std::string_view outcome;  // "true", "false", or the type error's message
  } kCases[] = {
      {"true", "true"},
      {"True", "true"},
      {"TRUE", "true"},
      {"false", "false"},
      {"False", "false"},
      {"FALSE", "false"},
      {"yes", "true"},
      {"'Yes'", "true"},
      {"\"YES\"", "true"},
      {"y", "true"},
      {"'Y'", "true"},
      {"on", "true"},
      {"\"On\"", "true"},
      {"ON", "true"},
      {"no", "false"},
      {"\"No\"", "false"},
      {"NO", "false"},
      {"n", "false"},
      {"\"N\"", "false"},
      {"off", "false"},
      {"'Off'", "false"},
      {"OFF", "false"},
      {"!!bool true", "true"},
      {"", "false"},
      {"~", "false"},
      {"null", "false"},
      {"\"true\"", "cannot unmarshal !!str `true` into bool"},
      {"'false'", "cannot unmarshal !!str `false` into bool"},
      {"!!str true", "cannot unmarshal !!str `true` into bool"},
      {"1", "cannot unmarshal !!int `1` into bool"},
      {"0.0", "cannot unmarshal !!float `0.0` into bool"},
      {"yEs", "cannot unmarshal !!str `yEs` into bool"},
      {"\"\"", "cannot unmarshal !!str `` into bool"},
      {"'null'", "cannot unmarshal !!str `null` into bool"},
      {"[true]", "cannot unmarshal !!seq into bool"},
  };
  for (const auto& c : kCases) {
    std::string input = "system:\n  rebooted: " + std::string(c.value) + "\n";
    Result<ConfigInit> record = decodeConfigInit(input);
    // The outcome column has two uses: exactly "true" or "false" means that decoding succeeds with
    // that value, and other text is the message of the expected failure.
    if (c.outcome == "true" || c.outcome == "false") {
      ASSERT_TRUE(record.ok()) << c.value << ": " << record.error().text;
      EXPECT_EQ(record->System.Rebooted, c.outcome == "true") << c.value;
    } else {
      ASSERT_FALSE(record.ok()) << c.value;
      EXPECT_EQ(record.error().text, "yaml: unmarshal errors:\n  line 2: " + std::string(c.outcome))
          << c.value;
    }
  }
}

// The time is kept as text and neither checked nor converted: 12 stays "12" and an offset stays as
// written. Only a plain ~ or a missing value becomes empty; a quoted '~' is the character itself.
TEST(DecodeConfigInitTest, TakesTheDeploymentTimeLiterally) {
  static const struct {
    std::string_view value;  // as written after "deployed_at: "
    std::string_view text;
  } kCases[] = {
      {"\"2024-05-01T08:00:00Z\"", "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00Z"},
      {"2024-05-01 10:00:00 +02:00", "2024-05-01 10:00:00 +02:00"},
      {"12", "12"},
      {"'~'", "~"},
      {"\"\"", ""},
      {"", ""},
      {"~", ""},
  };
  for (const auto& c : kCases) {
    std::string input = "system:\n  deployed_at: " + std::string(c.value) + "\n";
    Result<ConfigInit> record = decodeConfigInit(input);
    ASSERT_TRUE(record.ok()) << c.value << ": " << record.error().text;
    EXPECT_EQ(record->System.DeployedAt, c.text) << c.value;
  }
}

// Keys match by exact case and only within their own section, so REBOOTED under system, or
// rebooted under rpm_packages, is passed over without an error.
TEST(DecodeConfigInitTest, LeavesWhatIsMissingOrUnknownFalse) {
  for (std::string_view input : {
           "",
           "# nothing yet\n",
           "---\n",
           "system:\nrpm_packages: ~\n",
           "System:\n  Rebooted: true\nsystem:\n  REBOOTED: true\n",
           "rpm_packages:\n  rebooted: true\n  deployed_at: x\n  Install: yes\n  extra: [1]\n",
           "comment: this file was edited by hand\nextra: {system: {rebooted: true}}\n",
       }) {
    Result<ConfigInit> record = decodeConfigInit(std::string(input));
    ASSERT_TRUE(record.ok()) << input << ": " << record.error().text;
    EXPECT_EQ(describe(*record), "deployed_at=\"\" true:") << input;
  }
}

TEST(DecodeConfigInitTest, ReportsStructuralErrorsTogether) {
  static const struct {
    std::string_view input;
    std::string_view errors;
  } kCases[] = {
      {"system:\n  rebooted: 1\nrpm_packages: [install]\ndocker_images:\n  pull: maybe\n",
       "line 2: cannot unmarshal !!int `1` into bool\n"
       "  line 3: cannot unmarshal !!seq into section rpm_packages\n"
       "  line 5: cannot unmarshal !!str `maybe` into bool"},
      {"system:\n  deployed_at: [x]\n", "line 2: cannot unmarshal !!seq into text"},
      {"systemd_units:\n  mask: true\n  mask: false\n",
       "line 3: mapping key \"mask\" already defined at line 2"},
      {"system: {}\nsystem: {}\n", "line 2: mapping key \"system\" already defined at line 1"},
      {"- system\n", "line 1: cannot unmarshal !!seq into status"},
      {"done\n", "line 1: cannot unmarshal !!str `done` into status"},
  };
  for (const auto& c : kCases) {
    Result<ConfigInit> record = decodeConfigInit(std::string(c.input));
    ASSERT_FALSE(record.ok()) << c.input;
    // The prefix brings the indentation of the first error only; further lines in the table carry
    // their own two blanks.
    EXPECT_EQ(record.error().text, "yaml: unmarshal errors:\n  " + std::string(c.errors))
        << c.input;
  }
  // Text that is not YAML at all fails in the parser, with another prefix and no list. Only the
  // start is compared, which leaves the line number and the parser's wording open.
  Result<ConfigInit> broken = decodeConfigInit("system:\n  rebooted: [\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text.rfind("yaml: line ", 0), 0u) << broken.error().text;
}

// The reboot's part holds the need and the reboot as it was asked for, each there only when one
// of its own fields is; the count of attempts takes any number a hand may write, and counts what
// no count can be as none.
TEST(DecodeConfigInitTest, ReadsTheRebootRecordBesideTheNeed) {
  // The largest count that Attempts can hold: 1e30 is beyond an int and is expected to stop here,
  // while 2.9 loses its fraction and becomes 2.
  const int most = std::numeric_limits<int>::max();
  static const struct {
    std::string_view reboot;
    bool need;
    bool asked;
    int attempts;
  } kCases[] = {
      {"{}", false, false, 0},
      {"{needed: true}", true, false, 0},
      {"{reason: x}", true, false, 0},
      {"{boot_id: c2e09b4f-1d7a-4f63-8e25-b90a3d6c1f48}", false, true, 0},
      {"{needed: false, attempts: 2}", true, true, 2},
      {"{attempts: 2.9}", false, true, 2},
      {"{attempts: -1}", false, true, 0},
      {"{attempts: .nan}", false, true, 0},
      {"{attempts: 1e30}", false, true, most},
      {"{attempts: ~, stopped_asking: yes}", false, true, 0},
  };
  for (const auto& c : kCases) {
    Result<ConfigInit> record =
        decodeConfigInit("ledger:\n  reboot: " + std::string(c.reboot) + "\n");
    ASSERT_TRUE(record.ok()) << c.reboot << ": " << record.error().text;
    // Presence follows from the keys given, not from their values: "needed: false" still yields a
    // need, and "attempts: -1" still yields a record, with a count of 0.
    EXPECT_EQ(record->Ledger.RebootNeed.has_value(), c.need) << c.reboot;
    ASSERT_EQ(record->Ledger.RebootAsked.has_value(), c.asked) << c.reboot;
    if (c.asked) {
      EXPECT_EQ(record->Ledger.RebootAsked->Attempts, c.attempts) << c.reboot;
    }
  }
  Result<ConfigInit> stopped = decodeConfigInit(
      "ledger:\n  reboot:\n    stopped_asking: yes\n    confirmed_in: e7b3c1d9\n"
      "    deployment: '0123'\n    asked_at: 2024-05-01T08:00:00Z\n");
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  // Comparing the whole record also checks that the fields not written, such as BootId and
  // Attempts, keep their defaults. The quoted '0123' keeps its leading zero.
  EXPECT_EQ(stopped->Ledger.RebootAsked, (RebootAskedRecord{.AskedAt = "2024-05-01T08:00:00Z",
                                                            .Deployment = "0123",
                                                            .StoppedAsking = true,
                                                            .ConfirmedIn = "e7b3c1d9"}));

  // The count is read as a float, which is why the message for "three" names that type although
  // Attempts is an int.
  Result<ConfigInit> wrong = decodeConfigInit(
      "ledger:\n  reboot:\n    attempts: three\n    stopped_asking: 1\n    boot_id: [a]\n");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text,
            "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `three` into float\n"
            "  line 4: cannot unmarshal !!int `1` into bool\n"
            "  line 5: cannot unmarshal !!seq into text");
}

}  // namespace
}  // namespace hostprep
