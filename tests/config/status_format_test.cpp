#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "config/status.h"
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

}  // namespace
}  // namespace hostprep
