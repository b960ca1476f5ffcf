#include "main/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "common/quote.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

// Used both as argument 0 and as the name in the expected usage screen, so the two can't drift
// apart.
const char kProgram[] = "/usr/local/sbin/hostprep";

// One line per field, so a mismatch points at the field.
std::string describe(const Options& o) {
  std::ostringstream out;
  out << "config=" << o.config << "\nstatus=" << o.status << "\nall=" << o.all
      << "\nrepo=" << o.repo << "\nupdate=" << o.update << "\noverride=" << o.override
      << "\ninstall=" << o.install << "\nuninstall=" << o.uninstall << "\nunits=" << o.units
      << "\nimages=" << o.images << "\nreboot=" << o.reboot << "\nverbose=" << o.verbose
      << "\ncheck=" << o.check << "\nprobe-url=" << o.probe_url << "\nrepair=" << o.repair << "\n";
  return out.str();
}

// The brackets keep empty arguments and spaces visible in failure messages: {"-config", ""}
// becomes [-config][].
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]";
  return out;
}

ParseOutcome parse(std::vector<std::string> rest) {
  // The parser expects the program name as its first element, so table rows can list just the
  // arguments a user would type.
  rest.insert(rest.begin(), kProgram);
  return parseCommandLine(rest);
}

// Sets `all` itself as well as the seven switches it stands for, because describe() prints them
// separately. Reboot, verbose, check and repair stay as they were, so a row can add them
// afterwards.
void setAllActions(Options& o) {
  o.all = o.repo = o.update = o.override = o.install = o.uninstall = o.units = o.images = true;
}

TEST(UsageTextTest, ShowsTheInvocationNameAndTheSortedListing) {
  // The name is given as a relative path and must appear unchanged, not resolved or cut to its
  // last part.
  EXPECT_EQ(usageText("./bin/hostprep"), testing::usageScreen("./bin/hostprep"));
}

TEST(UsageTextTest, DefaultsShownAreTheDefinedOnesNotTheGivenOnes) {
  // The order matters: -config is taken first, so the parser already holds "other.yaml" when -x
  // fails and brings up the usage.
  ParseOutcome outcome = parse({"-config", "other.yaml", "-x"});
  EXPECT_NE(outcome.stderr_text.find("(default \"hostprep.yaml\")"), std::string::npos);
  EXPECT_EQ(outcome.stderr_text.find("other.yaml"), std::string::npos);
}

TEST(ParseCommandLineTest, AcceptedCommandLines) {
  // Rows with an empty function expect the plain defaults. Later arguments win over earlier ones,
  // except that `all` is expanded at the end: "-all -units=false" still has units on.
  const struct {
    // Arguments without the program name, which parse() adds.
    std::vector<std::string> args;
    std::function<void(Options&)> want;  // applied to the defaults
  } cases[] = {
      {{}, [](Options&) {}},
      {{"-all"}, setAllActions},
      {{"--all"}, setAllActions},
      // `all` is applied after parsing and overrides an explicit false.
      {{"-all", "-units=false"}, setAllActions},
      {{"-all=false", "-repo"}, [](Options& o) { o.repo = true; }},
      {{"-all=true"}, setAllActions},
      // "--" ends the options; nothing follows it here.
      {{"-repo", "--"}, [](Options& o) { o.repo = true; }},
      // Last value wins.
      {{"-units", "-units=false"}, [](Options&) {}},
      {{"-reboot", "5", "--reboot=7"}, [](Options& o) { o.reboot = 7; }},
      // The preview is no action of its own: it goes with the action switches.
      {{"--check", "--all"},
       [](Options& o) {
         // The preview flag is set after the actions, and neither clears the other: a preview
         // keeps the actions it is to preview.
         setAllActions(o);
         o.check = true;
       }},
      {{"--check", "--units", "--all=false"},
       [](Options& o) {
         // A false `all` expands to nothing and doesn't reset the switches given on their own, so
         // units stays on although "--all=false" comes after it.
         o.units = true;
         o.check = true;
       }},
      {{"--repair", "--units", "--check"}, [](Options& o) { o.units = o.check = o.repair = true; }},
      {{"-config", "a.yaml", "-config", "b.yaml"}, [](Options& o) { o.config = "b.yaml"; }},
      // A mirror of the host's own instead of the public site; empty: no probe at all.
      {{"--probe-url", "http://mirror.internal:8080/fedora/"},
       [](Options& o) { o.probe_url = "http://mirror.internal:8080/fedora/"; }},
      {{"--probe-url="}, [](Options& o) { o.probe_url = ""; }},
      // Text values: from name=value (split at the first '=') or the next argument, whatever it is.
      {{"-config", "-status"}, [](Options& o) { o.config = "-status"; }},
      {{"-config="}, [](Options& o) { o.config = ""; }},
      {{"-config", ""}, [](Options& o) { o.config = ""; }},
      {{"--status=a=b.yaml"}, [](Options& o) { o.status = "a=b.yaml"; }},
      {{"-status", "/srv/s.yaml", "-update", "-verbose", "-reboot", "30"},
       [](Options& o) {
         // A switch never consumes the next argument, while a text or number option does. So
         // -update and -verbose can stand between two options that take values.
         o.status = "/srv/s.yaml";
         o.update = o.verbose = true;
         o.reboot = 30;
       }},
  };
  for (const auto& c : cases) {
    ParseOutcome outcome = parse(c.args);
    // This has to be an assertion, because the options are dereferenced below. A rejected row
    // therefore ends the test, and the rows after it are not tried.
    ASSERT_TRUE(outcome.options.has_value()) << joined(c.args) << "\n" << outcome.stderr_text;
    // A fresh set of defaults for each row, so nothing set for one row leaks into the next.
    Options want;
    c.want(want);
    EXPECT_EQ(describe(*outcome.options), describe(want)) << joined(c.args);
    // Acceptance is silent: a warning on standard error would fail here even if the options were
    // right.
    EXPECT_EQ(outcome.exit_status, 0) << joined(c.args);
    EXPECT_EQ(outcome.stderr_text, "") << joined(c.args);
  }
}

TEST(ParseCommandLineTest, SwitchTruthValues) {
  // These twelve spellings cover one letter, digit, lower case, upper case and capitalised forms.
  // Other words such as "yes", and an empty value, are refused in the error table below.
  const struct {
    const char* value;
    bool want;
  } cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& c : cases) {
    // Start from true so that a false value has to be applied to show.
    ParseOutcome outcome = parse({"-verbose", std::string("-verbose=") + c.value});
    // Guards the dereference on the next line.
    ASSERT_TRUE(outcome.options.has_value()) << c.value << "\n" << outcome.stderr_text;
    EXPECT_EQ(outcome.options->verbose, c.want) << c.value;
  }
}

TEST(ParseCommandLineTest, RebootCounts) {
  // The prefix picks the base: 0x for 16, 0o or a bare leading 0 for 8, 0b for 2. So "010" is 8
  // and "0x1e" is 1 x 16 + 14 = 30. An underscore may stand between digits or right after the
  // prefix, as in "0x_1f", which is 31. The last two rows are the largest value that fits in 64
  // bits.
  const struct {
    const char* value;
    // Unsigned and 64 bits wide, so that the largest rows are held exactly.
    uint64_t want;
  } cases[] = {
      {"0", 0},
      {"30", 30},
      {"0x1e", 30},
      {"0X1E", 30},
      {"010", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"00", 0},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"0_7", 7},
      {"0b1_0_1", 5},
      {"18446744073709551615", UINT64_MAX},
      {"0xffffffffffffffff", UINT64_MAX},
  };
  for (const auto& c : cases) {
    ParseOutcome outcome = parse({"-reboot", c.value});
    ASSERT_TRUE(outcome.options.has_value()) << c.value << "\n" << outcome.stderr_text;
    EXPECT_EQ(outcome.options->reboot, c.want) << c.value;
  }
}

// Expected whenever a preview has no action to preview, including when the sole action switch was
// given as false. It also wins over the repair message when both flags lack an action.
constexpr char kCheckAlone[] =
    "-check needs an action switch: -all, -repo, -update, -override, -install, -uninstall, "
    "-units or -images";
// Differs from the text above in the flag name alone. Neither -reboot nor a false -all counts as
// an action here.
constexpr char kRepairAlone[] =
    "-repair needs an action switch: -all, -repo, -update, -override, -install, -uninstall, "
    "-units or -images";

TEST(ParseCommandLineTest, ErrorsPrintTheMessageThenTheUsageAndExitTwo) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-ALL"}, "flag provided but not defined: -ALL"},
      {{"---all"}, "bad flag syntax: ---all"},
      {{"-=all"}, "bad flag syntax: -=all"},
      {{"--="}, "bad flag syntax: --="},
      {{"-all=yes"}, "invalid boolean value \"yes\" for -all: parse error"},
      {{"-units="}, "invalid boolean value \"\" for -units: parse error"},
      {{"-reboot"}, "flag needs an argument: -reboot"},
      {{"-verbose", "-config"}, "flag needs an argument: -config"},
      {{"--status"}, "flag needs an argument: -status"},
      {{"-reboot", "5m"}, "invalid value \"5m\" for flag -reboot: parse error"},
      {{"-reboot", "last"}, "invalid value \"last\" for flag -reboot: parse error"},
      {{"-reboot="}, "invalid value \"\" for flag -reboot: parse error"},
      {{"-reboot", "-5"}, "invalid value \"-5\" for flag -reboot: parse error"},
      {{"-reboot", "+5"}, "invalid value \"+5\" for flag -reboot: parse error"},
      {{"-reboot", " 5"}, "invalid value \" 5\" for flag -reboot: parse error"},
      {{"-reboot", "1.5"}, "invalid value \"1.5\" for flag -reboot: parse error"},
      {{"-reboot", "08"}, "invalid value \"08\" for flag -reboot: parse error"},
      {{"-reboot", "0x"}, "invalid value \"0x\" for flag -reboot: parse error"},
      {{"-reboot", "0b2"}, "invalid value \"0b2\" for flag -reboot: parse error"},
      {{"-reboot", "0x1g"}, "invalid value \"0x1g\" for flag -reboot: parse error"},
      {{"-reboot", "1__0"}, "invalid value \"1__0\" for flag -reboot: parse error"},
      {{"-reboot", "_1"}, "invalid value \"_1\" for flag -reboot: parse error"},
      {{"-reboot", "1_"}, "invalid value \"1_\" for flag -reboot: parse error"},
      {{"-reboot", "0x_"}, "invalid value \"0x_\" for flag -reboot: parse error"},
      {{"-reboot", "0_x1"}, "invalid value \"0_x1\" for flag -reboot: parse error"},
      {{"-reboot=\t"}, "invalid value \"\\t\" for flag -reboot: parse error"},
      {{"-reboot", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -reboot: value out of range"},
      {{"-reboot", "0x10000000000000000"},
       "invalid value \"0x10000000000000000\" for flag -reboot: value out of range"},
      // Overflow is noticed before the bad character that follows it.
      {{"-reboot", "99999999999999999999x"},
       "invalid value \"99999999999999999999x\" for flag -reboot: value out of range"},
      // A repair goes over what the action switches select; --reboot selects nothing.
      {{"-repair"}, kRepairAlone},
      {{"-repair", "-reboot", "5"}, kRepairAlone},
      {{"-repair", "-all=false"}, kRepairAlone},
      {{"-repair", "-check"}, kCheckAlone},
      // The first error ends parsing; help further on is never reached.
      {{"-x", "-h"}, "flag provided but not defined: -x"},
      // No operands: a word that is not an option, wherever it stands, is refused rather than
      // dropped with everything after it.
      {{"-all", "extra"}, "unexpected argument \"extra\""},
      {{"extra", "-all"}, "unexpected argument \"extra\""},
      {{"--status", "s.yaml", "--units", "fedora.yaml"}, "unexpected argument \"fedora.yaml\""},
      {{"-images", "false"}, "unexpected argument \"false\""},
      {{"-", "-all"}, "unexpected argument \"-\""},
      {{"", "-all"}, "unexpected argument \"\""},
      {{"--", "-all"}, "unexpected argument \"-all\""},
      {{"-repo", "--", "-units"}, "unexpected argument \"-units\""},
      {{"extra", "-h"}, "unexpected argument \"extra\""},
      {{"-probe-url"}, "flag needs an argument: -probe-url"},
      // A preview of nothing would exit 0, which a script takes for a host with nothing to do.
      {{"--check"}, kCheckAlone},
      {{"--check", "--reboot", "5", "--verbose"}, kCheckAlone},
      {{"--check", "--all=false"}, kCheckAlone},
      // No reboot is ever due without a delay: the caller would wait for nothing.
      {{"--all", "--reboot-by-caller"}, "-reboot-by-caller needs -reboot with a delay above 0"},
      {{"--all", "--reboot", "0", "--reboot-by-caller"},
       "-reboot-by-caller needs -reboot with a delay above 0"},
      // The caller's reboot is its own; no one would give back a slot taken for it.
      {{"--all", "--reboot", "5", "--reboot-by-caller", "--reboot-lock", "http://127.0.0.1:1/"},
       "-reboot-by-caller and -reboot-lock cannot be combined"},
      // A group goes into the request as it is written, so it holds nothing to escape.
      {{"--all", "--reboot-group", ""},
       "invalid value \"\" for flag -reboot-group: the group is empty"},
      {{"--all", "--reboot-group", "web}"},
       "invalid value \"web}\" for flag -reboot-group: a group holds only letters, digits, '.', "
       "'_' and '-'"},
      {{"--all", "--reboot-group=db 2"},
       "invalid value \"db 2\" for flag -reboot-group: a group holds only letters, digits, '.', "
       "'_' and '-'"},
      {{"--all", "--reboot-when-needed"}, "-reboot-when-needed needs -reboot with a delay above 0"},
  };
  for (const auto& c : cases) {
    ParseOutcome outcome = parse(c.args);
    EXPECT_FALSE(outcome.options.has_value()) << joined(c.args);
    EXPECT_EQ(outcome.exit_status, 2) << joined(c.args);
    EXPECT_EQ(outcome.stderr_text, std::string(c.message) + "\n" + testing::usageScreen(kProgram))
        << joined(c.args);
  }
}

// The probe's address is taken only where a probe could ask for it: http or https, a host, no
// blank and no control character. Anything else would leave every run "offline" with exit 3,
// which the service retries for an hour; a line break would forge a log line. The message
// quotes the value without its password. The reboot lock server's address is held to the same.
TEST(ParseCommandLineTest, ProbeAndLockServerAddresses) {
  const struct {
    std::string value;
    const char* fault;        // nullptr: accepted, and kept as given
    std::string quoted = "";  // the value as the message quotes it, where not quoteText(value)
  } cases[] = {
      {"http://mirror.internal:8080/fedora/", nullptr},
      {"HTTPS://Mirror.Internal", nullptr},
      {"http://[::1]:8080/", nullptr},
      // The probe sends the password; only what is shown of the address loses it.
      {"http://u:secret@mirror.internal/", nullptr},
      {"::::", "only http:// and https:// addresses are probed"},
      {"file:///etc/hostname", "only http:// and https:// addresses are probed"},
      {"ftp://127.0.0.1/", "only http:// and https:// addresses are probed"},
      {"127.0.0.1:9/ok", "only http:// and https:// addresses are probed"},
      {"http:/mirror.internal/", "only http:// and https:// addresses are probed"},
      {"ftp://u:secret@mirror.internal/", "only http:// and https:// addresses are probed",
       R"("ftp://u:***@mirror.internal/")"},
      {"http://", "the address names no host"},
      // libcurl would read these as the host "etc" and "x".
      {"http:///etc/hostname", "the address names no host"},
      {"https:///x", "the address names no host"},
      {"http://mirror.internal/\nNo internet connection.", "the address holds a control character",
       R"("http://mirror.internal/\nNo internet connection.")"},
      {"http://mirror.internal/\t", "the address holds a control character"},
      {std::string("http://mirror.internal/\0", 24), "the address holds a control character"},
      {"http://mirror.internal/\x7f", "the address holds a control character"},
      {"http://mirror internal/", "the address holds a blank"},
      {"http://u:a b@mirror.internal/", "the address holds a blank",
       R"("http://u:***@mirror.internal/")"},
      {"http://mirror.internal:99999/",
       "libcurl cannot read it: Port number was not a decimal number between 0 and 65535"},
  };
  const struct {
    std::string flag;
    std::string Options::*member;
  } flags[] = {{"probe-url", &Options::probe_url}, {"reboot-lock", &Options::reboot_lock}};
  for (const auto& flag : flags) {
    for (const auto& c : cases) {
      SCOPED_TRACE(flag.flag + " " + c.value);
      ParseOutcome outcome = parse({"--" + flag.flag, c.value, "--all"});
      if (c.fault == nullptr) {
        ASSERT_TRUE(outcome.options.has_value()) << outcome.stderr_text;
        EXPECT_EQ((*outcome.options).*flag.member, c.value);
        continue;
      }
      EXPECT_FALSE(outcome.options.has_value());
      EXPECT_EQ(outcome.exit_status, 2);
      const std::string quoted = c.quoted.empty() ? quoteText(c.value) : c.quoted;
      EXPECT_EQ(outcome.stderr_text, "invalid value " + quoted + " for flag -" + flag.flag + ": " +
                                         c.fault + "\n" + testing::usageScreen(kProgram));
    }
  }
}

TEST(ParseCommandLineTest, HelpPrintsOnlyTheUsageAndExitsZero) {
  // A value given to help is ignored, even "false" or one that is no truth value, unlike with
  // -version. The last row shows that help also discards switches accepted before it.
  const std::vector<std::string> cases[] = {
      {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-help=x"}, {"-h=false"}, {"-all", "-help"},
  };
  for (const auto& args : cases) {
    ParseOutcome outcome = parse(args);
    EXPECT_FALSE(outcome.options.has_value()) << joined(args);
    // The status separates requested help from an error, as both put the usage on standard error.
    EXPECT_EQ(outcome.exit_status, 0) << joined(args);
    EXPECT_EQ(outcome.stderr_text, testing::usageScreen(kProgram)) << joined(args);
  }
}

TEST(ParseCommandLineTest, VersionPrintsOnlyTheVersionOnStandardOutputAndExitsZero) {
  // Checks the form once, over the whole string with its newline. Without it the rows below would
  // also pass if versionText() and the parser both gave an empty text.
  ASSERT_THAT(versionText(), ::testing::MatchesRegex("hostprep [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  const std::vector<std::string> cases[] = {
      {"-version"},
      {"--version"},
      {"-version=true"},
      {"-all", "--version"},
      // Parsing ends at the version: what follows is never looked at.
      {"-version", "-x"},
  };
  // As with help, no options are returned, so "-all --version" starts no action.
  for (const auto& args : cases) {
    ParseOutcome outcome = parse(args);
    EXPECT_FALSE(outcome.options.has_value()) << joined(args);
    EXPECT_EQ(outcome.exit_status, 0) << joined(args);
    EXPECT_EQ(outcome.stdout_text, versionText()) << joined(args);
    EXPECT_EQ(outcome.stderr_text, "") << joined(args);
  }
  // A value switches it like any switch.
  ParseOutcome off = parse({"-version=false", "-repo"});
  // With the value false, parsing goes on to the end, and -repo after it must still take effect.
  ASSERT_TRUE(off.options.has_value());
  EXPECT_TRUE(off.options->repo);
  EXPECT_EQ(off.stdout_text, "");
  ParseOutcome bad = parse({"-version=x"});
  // A bad value takes the ordinary error path: status 2, message and usage on standard error, and
  // no version on standard output.
  EXPECT_FALSE(bad.options.has_value());
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.stdout_text, "");
  EXPECT_EQ(bad.stderr_text, "invalid boolean value \"x\" for -version: parse error\n" +
                                 testing::usageScreen(kProgram));
}

TEST(ParseCommandLineTest, EmptyArgumentVectorGivesTheDefaults) {
  // Calls the parser directly, because parse() would put a program name in front and the list
  // would no longer be empty.
  ParseOutcome outcome = parseCommandLine({});
  ASSERT_TRUE(outcome.options.has_value());
  EXPECT_EQ(describe(*outcome.options), describe(Options{}));
}

TEST(AnyActionTest, OnlyActionSwitchesCount) {
  // The last row matters most: switches that are named but set to false don't count, so the answer
  // depends on their values and not on their presence.
  const struct {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{}, false},
      {{"-reboot", "5"}, false},
      {{"-verbose"}, false},
      {{"-config", "x"}, false},
      {{"-all"}, true},
      {{"-repo"}, true},
      {{"-update"}, true},
      {{"-override"}, true},
      {{"-install"}, true},
      {{"-uninstall"}, true},
      {{"-units"}, true},
      {{"-images"}, true},
      {{"-all=false", "-images=false"}, false},
  };
  for (const auto& c : cases) {
    ParseOutcome outcome = parse(c.args);
    // Lines without an action are still valid to the parser, so the rows that expect false must
    // get past this point too.
    ASSERT_TRUE(outcome.options.has_value()) << joined(c.args);
    EXPECT_EQ(anyAction(*outcome.options), c.want) << joined(c.args);
  }
}

}  // namespace
}  // namespace hostprep
