#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "config/status.h"
#include "config/status_decode.h"
#include "support/environment.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

// The flags of the tests' table, in its order, each reached by its accessor alone: setting it
// writes the status file with that flag and no other.
TEST(StatusFlagsTest, NameEachFlagOnceInWrittenOrder) {
  std::vector<const testing::StatusKey*> expected;
  for (const testing::StatusKey& key : testing::kStatusKeys) {
    if (key.flag) expected.push_back(&key);
  }
  ASSERT_EQ(kStatusFlags.size(), expected.size());
  for (size_t i = 0; i < kStatusFlags.size(); ++i) {
    const StatusFlag& flag = kStatusFlags[i];
    EXPECT_EQ(flag.key, expected[i]->status_key);
    EXPECT_EQ(flag.section, expected[i]->section) << flag.key;
    EXPECT_EQ(flag.field, expected[i]->key) << flag.key;
    EXPECT_EQ(findStatusFlag(expected[i]->status_key), &flag);

    ConfigInit record;
    flag.flag(record) = true;
    testing::StatusFlags flags;
    flags.*expected[i]->flag = true;
    EXPECT_EQ(encodeConfigInit(record), testing::statusFileText("", flags)) << flag.key;
  }
}

TEST(StatusFlagsTest, FindMatchesWholeKeysExactly) {
  // Near misses: other case, a trailing space, only the first or last part of a key, and the
  // deployment time, which is no boolean flag. Each must give a null pointer.
  for (std::string_view key : {"rpmRepositoriesAdd", "RPMREPOSITORIESADD", "RpmRepositoriesAdd ",
                               "RpmRepositories", "Add", "DeployedAt", "SystemDeployedAt", ""}) {
    EXPECT_EQ(findStatusFlag(key), nullptr) << key;
  }
}

// Sets TZ for one test and puts the previous value back.
class DeployedAtTest : public ::testing::Test {
 private:
  testing::SavedEnvironment saved_tz_{{"TZ"}};
};

constexpr std::time_t k0800Utc = 1714550400;  // 2024-05-01 08:00:00 UTC

TEST_F(DeployedAtTest, IsLocalTimeWithItsOffset) {
  // The sign in a TZ string is the reverse of the written offset: "XST-2" lies two hours east of
  // UTC and gives +02:00, while "<-0330>3:30" turns 08:00 into 04:30 with -03:30. A zero offset is
  // written as Z. The offset is the one in force at the given moment: the same CET zone gives
  // +02:00 in May and +01:00 in January.
  static const struct {
    const char* tz;
    std::time_t when;
    const char* expected;
  } kCases[] = {
      {"UTC0", k0800Utc, "2024-05-01T08:00:00Z"},
      {"XST-2", k0800Utc, "2024-05-01T10:00:00+02:00"},
      {"<-0330>3:30", k0800Utc, "2024-05-01T04:30:00-03:30"},
      {"<+0545>-5:45", k0800Utc + 59, "2024-05-01T13:45:59+05:45"},
      {"XST-2", 0, "1970-01-01T02:00:00+02:00"},
      // Daylight saving time: same zone, offset by season.
      {"CET-1CEST,M3.5.0,M10.5.0/3", k0800Utc, "2024-05-01T10:00:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1704096000, "2024-01-01T09:00:00+01:00"},
  };
  for (const auto& c : kCases) {
    // Must come before the call, since formatDeployedAt takes the zone from the process and not
    // from an argument.
    testing::setTimeZone(c.tz);
    EXPECT_EQ(formatDeployedAt(c.when), c.expected) << c.tz;
  }
}

TEST(EncodeConfigInitTest, WritesEveryKeyInTheFixedLayout) {
  ConfigInit record;
  record.System.DeployedAt = "2024-05-01T10:00:00+02:00";
  EXPECT_EQ(encodeConfigInit(record), testing::statusFileText("2024-05-01T10:00:00+02:00", {}));

  record.System.DeployedAt = "";
  record.System.Rebooted = true;
  record.RpmPackages.Override = true;
  record.DockerImages.Pull = true;
  EXPECT_EQ(encodeConfigInit(record),
            testing::statusFileText("", {.Rebooted = true, .Override = true, .Pull = true}));
}

// The ledger stands after the flags, which keep their form; its slots follow the flags' order
// whatever order they were covered in, and a slot that covers nothing is told from one missing.
TEST(EncodeConfigInitTest, WritesTheLedgerAfterTheFlagsInTheirOrder) {
  ConfigInit record;
  record.RpmPackages.Install = true;
  record.RpmPackages.Override = true;
  record.DockerImages.Pull = true;
  record.Ledger.Covered["DockerImagesPull"] = {};
  record.Ledger.Covered["RpmPackagesInstall"] = {.Names = {"htop", "git"}};
  record.Ledger.Covered["RpmPackagesOverride"] = {.Pairs = {{"vim-minimal", "vim-enhanced"}}};
  const testing::StatusFlags flags = {.Override = true, .Install = true, .Pull = true};
  EXPECT_EQ(
      encodeConfigInit(record),
      testing::statusFileText("", flags,
                              {{"RpmPackagesInstall", {"htop", "git"}},
                               {"DockerImagesPull"},
                               {"RpmPackagesOverride", {}, {{"vim-minimal", "vim-enhanced"}}}}));
}

// The reboot's need stands after the items covered, as a second key of the ledger, with or
// without them; the flags before it keep their form, and it reads back as written.
TEST(EncodeConfigInitTest, WritesTheRebootNeedAfterTheItemsCovered) {
  ConfigInit record;
  record.RpmPackages.Update = true;
  record.Ledger.RebootNeed = {
      .Needed = true, .Slot = "rpm_packages.update", .Reason = "glibc 2.39-1 → 2.39-5"};
  const std::string flags_only = testing::statusFileText("", {.Update = true});
  const std::string need_lines =
      "ledger:\n"
      "    reboot:\n"
      "        needed: true\n"
      "        slot: rpm_packages.update\n"
      "        reason: glibc 2.39-1 → 2.39-5\n";
  EXPECT_EQ(encodeConfigInit(record), flags_only + need_lines);

  record.RpmPackages.Install = true;
  record.Ledger.Covered["RpmPackagesInstall"] = {.Names = {"sample-htop"}};
  record.Ledger.RebootNeed = {.Reason = "changed sample-htop; none is on the reboot list"};
  const std::string written = encodeConfigInit(record);
  const std::string covered = testing::statusFileText("", {.Update = true, .Install = true},
                                                      {{"RpmPackagesInstall", {"sample-htop"}}});
  EXPECT_EQ(written, covered +
                         "    reboot:\n"
                         "        needed: false\n"
                         "        reason: changed sample-htop; none is on the reboot list\n");
  Result<ConfigInit> read = decodeConfigInit(written);
  ASSERT_TRUE(read.ok()) << read.error().text << "\n" << written;
  EXPECT_EQ(read->Ledger.RebootNeed, record.Ledger.RebootNeed);
  EXPECT_EQ(read->Ledger.Covered, record.Ledger.Covered);
  EXPECT_EQ(encodeConfigInit(*read), written);
}

// The reboot as it was asked for stands in the reboot's part after the need, or alone; an id
// that starts like a number is quoted, and every field reads back as written.
TEST(EncodeConfigInitTest, WritesTheRebootAskedForAfterTheNeed) {
  ConfigInit record;
  record.System.Rebooted = true;
  record.RpmPackages.Update = true;
  record.Ledger.RebootNeed = {.Needed = true, .Reason = "a deployment is staged (ab12)"};
  record.Ledger.RebootAsked = {.BootId = "5f1a7d0e-93c2-4b8e-a1d4-2c6f0e9b7a31",
                               .AskedAt = "2024-05-01T08:00:00Z",
                               .Deployment = "ab12",
                               .Attempts = 2};
  const testing::RebootRecordForm form = {.boot_id = "5f1a7d0e-93c2-4b8e-a1d4-2c6f0e9b7a31",
                                          .asked_at = "2024-05-01T08:00:00Z",
                                          .deployment = "ab12",
                                          .attempts = 2};
  const std::string flags = testing::statusFileText("", {.Rebooted = true, .Update = true});
  std::string written = encodeConfigInit(record);
  EXPECT_EQ(written,
            flags +
                "ledger:\n"
                "    reboot:\n"
                "        needed: true\n"
                "        reason: a deployment is staged (ab12)\n" +
                testing::rebootRecordText(form).substr(std::string("    reboot:\n").size()));

  record.Ledger.RebootNeed.reset();
  record.Ledger.RebootAsked->StoppedAsking = true;
  record.Ledger.RebootAsked->ConfirmedIn = "c2e09b4f-1d7a-4f63-8e25-b90a3d6c1f48";
  written = encodeConfigInit(record);
  testing::RebootRecordForm confirmed = form;
  confirmed.stopped_asking = true;
  confirmed.confirmed_in = "c2e09b4f-1d7a-4f63-8e25-b90a3d6c1f48";
  EXPECT_EQ(written,
            testing::statusFileText("", {.Rebooted = true, .Update = true}, {}, confirmed));
  EXPECT_NE(written.find("        boot_id: \"5f1a7d0e-"), std::string::npos) << written;
  EXPECT_NE(written.find("        confirmed_in: c2e09b4f-"), std::string::npos) << written;
  Result<ConfigInit> read = decodeConfigInit(written);
  ASSERT_TRUE(read.ok()) << read.error().text << "\n" << written;
  EXPECT_EQ(read->Ledger.RebootAsked, record.Ledger.RebootAsked);
  EXPECT_FALSE(read->Ledger.RebootNeed.has_value());
  EXPECT_EQ(encodeConfigInit(*read), written);
}

// Whatever a ledger holds comes back as it was, through the same quoting rules as any text of
// the file, and a reader that knows only the flags still reads them.
TEST(EncodeConfigInitTest, LedgerReadsBackAsWritten) {
  ConfigInit record;
  record.System.DeployedAt = "2024-05-01T10:00:00Z";
  record.RpmRepositories.Add = true;
  record.SystemdUnits.Mask = true;
  record.Ledger.Covered["RpmRepositoriesAdd"] = {.Names = {"no", "1.5", "a: b", "#x", "", "~"}};
  record.Ledger.Covered["RpmPackagesOverride"] = {.Pairs = {{"yes", "null"}, {"a", "- b"}}};
  record.Ledger.Covered["SystemdUnitsMask"] = {.Names = {"my unit.service"}};
  record.Ledger.Covered["SystemdUnitsEnable"] = {};
  const std::string written = encodeConfigInit(record);
  Result<ConfigInit> read = decodeConfigInit(written);
  ASSERT_TRUE(read.ok()) << read.error().text << "\n" << written;
  EXPECT_EQ(read->Ledger.Covered, record.Ledger.Covered) << written;
  EXPECT_EQ(encodeConfigInit(*read), written);
  EXPECT_TRUE(read->RpmRepositories.Add);
  EXPECT_TRUE(read->SystemdUnits.Mask);
}

// A file as an earlier hostprep wrote it, byte for byte (no ledger): it reads with every flag as
// written and no ledger entry, and written again it keeps exactly its form and order, with no
// section added while nothing new is recorded.
TEST(EncodeConfigInitTest, AFileOfAnEarlierVersionKeepsItsForm) {
  constexpr std::string_view kEarlier =
      "system:\n"
      "    deployed_at: \"2026-12-15T13:00:00Z\"\n"
      "    rebooted: true\n"
      "rpm_repositories:\n"
      "    add: true\n"
      "    remove: false\n"
      "rpm_packages:\n"
      "    update: true\n"
      "    override: false\n"
      "    install: true\n"
      "    uninstall: false\n"
      "systemd_units:\n"
      "    enable: true\n"
      "    disable: false\n"
      "    mask: false\n"
      "docker_images:\n"
      "    pull: false\n";
  Result<ConfigInit> read = decodeConfigInit(std::string(kEarlier));
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_TRUE(read->Ledger.empty());
  EXPECT_EQ(read->System.DeployedAt, "2026-12-15T13:00:00Z");
  EXPECT_TRUE(read->System.Rebooted && read->RpmRepositories.Add && read->RpmPackages.Update &&
              read->RpmPackages.Install && read->SystemdUnits.Enable);
  EXPECT_FALSE(read->RpmRepositories.Remove || read->RpmPackages.Override ||
               read->RpmPackages.Uninstall || read->SystemdUnits.Disable ||
               read->SystemdUnits.Mask || read->DockerImages.Pull);
  EXPECT_EQ(encodeConfigInit(*read), kEarlier);
  // Once a slot gains an entry, the earlier sections still stand first, unchanged.
  read->Ledger.Covered["RpmPackagesInstall"] = {.Names = {"htop"}};
  EXPECT_TRUE(encodeConfigInit(*read).starts_with(kEarlier));
}

// A ledger entry of the wrong shape is a torn file, reported like any type error of the file;
// entries for slots the registry does not know are passed over like unknown keys.
TEST(DecodeConfigInitTest, LedgerOfTheWrongShapeIsAnError) {
  const std::string flags = testing::statusFileText("", {.Install = true});
  static const struct {
    const char* ledger;
    bool ok;
  } kCases[] = {
      {"ledger:\n    covered:\n        rpm_packages:\n            install: htop\n", false},
      {"ledger:\n    covered:\n        rpm_packages:\n            override:\n"
       "                - htop\n",
       false},
      {"ledger:\n    covered:\n        rpm_packages:\n            restart: [a]\n", true},
      {"ledger:\n    later: 1\n", true},
      {"ledger:\n    covered:\n        rpm_packages:\n            install:\n", true},
  };
  for (const auto& c : kCases) {
    Result<ConfigInit> read = decodeConfigInit(flags + c.ledger);
    EXPECT_EQ(read.ok(), c.ok) << c.ledger;
  }
  Result<ConfigInit> null_entry = decodeConfigInit(flags + kCases[4].ledger);
  ASSERT_TRUE(null_entry.ok());
  EXPECT_EQ(null_entry->Ledger.Covered.count("RpmPackagesInstall"), 1u)
      << "an entry present but empty covers nothing; it is no missing entry";
}

}  // namespace
}  // namespace hostprep
