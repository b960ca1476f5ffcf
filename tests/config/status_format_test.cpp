/*
 * Checks the in-memory side of the status file without touching the disk: the table of flags, the
 * lookup by key, the local time text and the encoder's exact output. The flag table is compared
 * entry by entry with a separate list whose readers name the record fields directly, so a wrong
 * accessor cannot confirm itself. The time tests switch the zone of the whole process, which is
 * why they use a fixture that saves TZ.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "config/status.h"
#include "support/environment.h"

namespace hostprep {
namespace {

TEST(StatusFlagsTest, NameEachFlagOnceInWrittenOrder) {
  static const struct {
    std::string_view key, section, field;
    // Reads the field by name, independently of the accessor in kStatusFlags that is being tested.
    bool (*read)(const ConfigInit&);
  } kExpected[] = {
      {"SystemRebooted", "system", "rebooted",
       [](const ConfigInit& r) { return r.System.Rebooted; }},
      {"RpmRepositoriesAdd", "rpm_repositories", "add",
       [](const ConfigInit& r) { return r.RpmRepositories.Add; }},
      {"RpmRepositoriesRemove", "rpm_repositories", "remove",
       [](const ConfigInit& r) { return r.RpmRepositories.Remove; }},
      {"RpmPackagesUpdate", "rpm_packages", "update",
       [](const ConfigInit& r) { return r.RpmPackages.Update; }},
      {"RpmPackagesOverride", "rpm_packages", "override",
       [](const ConfigInit& r) { return r.RpmPackages.Override; }},
      {"RpmPackagesInstall", "rpm_packages", "install",
       [](const ConfigInit& r) { return r.RpmPackages.Install; }},
      {"RpmPackagesUninstall", "rpm_packages", "uninstall",
       [](const ConfigInit& r) { return r.RpmPackages.Uninstall; }},
      {"SystemdUnitsEnable", "systemd_units", "enable",
       [](const ConfigInit& r) { return r.SystemdUnits.Enable; }},
      {"SystemdUnitsDisable", "systemd_units", "disable",
       [](const ConfigInit& r) { return r.SystemdUnits.Disable; }},
      {"SystemdUnitsMask", "systemd_units", "mask",
       [](const ConfigInit& r) { return r.SystemdUnits.Mask; }},
      {"DockerImagesPull", "docker_images", "pull",
       [](const ConfigInit& r) { return r.DockerImages.Pull; }},
  };
  // Has to be fatal: the loop below indexes kExpected by positions in kStatusFlags and would run
  // past its end if the lengths differed.
  ASSERT_EQ(std::size(kExpected), kStatusFlags.size());
  for (size_t i = 0; i < kStatusFlags.size(); ++i) {
    const StatusFlag& flag = kStatusFlags[i];
    EXPECT_EQ(flag.key, kExpected[i].key);
    EXPECT_EQ(flag.section, kExpected[i].section) << flag.key;
    EXPECT_EQ(flag.field, kExpected[i].field) << flag.key;
    // Compares addresses, so the lookup must return the table entry itself and not a copy.
    EXPECT_EQ(findStatusFlag(kExpected[i].key), &flag);

    // The accessor reaches this flag and no other.
    ConfigInit record;
    // The accessor yields a reference into the record, so assigning to it sets the field. The
    // record is new in each round, so no flag from an earlier round is still set.
    flag.flag(record) = true;
    for (size_t j = 0; j < std::size(kExpected); ++j) {
      // With i = 1 only RpmRepositoriesAdd may read true. An accessor bound to the wrong field
      // fails twice, at its own position and at the one it hit.
      EXPECT_EQ(kExpected[j].read(record), i == j) << flag.key << " set, " << kExpected[j].key;
    }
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
  // Flags that are false are written as well, so the file has the same lines whatever the record
  // holds.
  EXPECT_EQ(encodeConfigInit(record),
            "system:\n"
            "    deployed_at: \"2024-05-01T10:00:00+02:00\"\n"
            "    rebooted: false\n"
            "rpm_repositories:\n"
            "    add: false\n"
            "    remove: false\n"
            "rpm_packages:\n"
            "    update: false\n"
            "    override: false\n"
            "    install: false\n"
            "    uninstall: false\n"
            "systemd_units:\n"
            "    enable: false\n"
            "    disable: false\n"
            "    mask: false\n"
            "docker_images:\n"
            "    pull: false\n");

  // An empty time is written as a quoted empty string, because nothing after the colon would read
  // as null. The flags set here lie in three different sections, which would expose a value
  // written under the wrong key.
  record.System.DeployedAt = "";
  record.System.Rebooted = true;
  record.RpmPackages.Override = true;
  record.DockerImages.Pull = true;
  EXPECT_EQ(encodeConfigInit(record),
            "system:\n"
            "    deployed_at: \"\"\n"
            "    rebooted: true\n"
            "rpm_repositories:\n"
            "    add: false\n"
            "    remove: false\n"
            "rpm_packages:\n"
            "    update: false\n"
            "    override: true\n"
            "    install: false\n"
            "    uninstall: false\n"
            "systemd_units:\n"
            "    enable: false\n"
            "    disable: false\n"
            "    mask: false\n"
            "docker_images:\n"
            "    pull: true\n");
}

}  // namespace
}  // namespace hostprep
