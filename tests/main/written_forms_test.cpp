// The slot registry against the tests' hand-written tables of the written forms, and the report's
// published schema and example against the registry: a row added, renamed or moved in one of them
// and not in the others fails here, by name. (The status file's flag table is held to the tests'
// table in tests/config/status_format_test.cpp.)

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/slots.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

using ::testing::ElementsAreArray;
using Json = nlohmann::json;

// "StatusKey section.key" of each row, so that a difference shows as names.
std::string named(std::string_view status_key, std::string_view section, std::string_view key) {
  return std::string(status_key) + " " + std::string(section) + "." + std::string(key);
}

std::vector<std::string> registrySlots() {
  std::vector<std::string> slots;
  for (const Slot& slot : kSlots) {
    slots.push_back(named(slot.status_key, slot.section, slot.key) + " under --" +
                    std::string(slot.option) +
                    (slot.list.kind() != ListKind::kNone ? ", listed" : ""));
  }
  return slots;
}

Json readJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Json::parse(in, nullptr, false);
}

TEST(WrittenFormsTest, RegistryHasTheTablesSlotsInTheirOrder) {
  std::vector<std::string> table;
  for (const testing::StatusKey* key : testing::slotKeys()) {
    table.push_back(named(key->status_key, key->section, key->key) + " under --" +
                    std::string(key->option) + (key->listed ? ", listed" : ""));
  }
  EXPECT_THAT(registrySlots(), ElementsAreArray(table));
  EXPECT_EQ(kSlotCount, testing::slotCount());
}

TEST(WrittenFormsTest, ReportLabelsAreTheTablesInTheReportsOrder) {
  std::vector<std::string> registry;
  for (std::string_view status_key : kReportOrder) {
    const Slot* slot = findSlot(status_key);
    ASSERT_NE(slot, nullptr) << status_key << " names no slot";
    registry.push_back(std::string(slot->status_key) + ": " + std::string(slot->report_label));
  }
  std::vector<std::string> table;
  for (const testing::ReportLine& line : testing::kReportLines) {
    if (line.value != testing::StatusValue::kSlotFlag) continue;
    const auto key = std::find_if(std::begin(testing::kStatusKeys), std::end(testing::kStatusKeys),
                                  [&](const testing::StatusKey& k) { return k.flag == line.flag; });
    ASSERT_NE(key, std::end(testing::kStatusKeys)) << line.label << " names no status key";
    table.push_back(std::string(key->status_key) + ": " + std::string(line.label));
  }
  EXPECT_THAT(registry, ElementsAreArray(table));
}

// The schema and its example are a published contract, kept by hand: each names every slot of
// the registry, the example in run order.
TEST(WrittenFormsTest, ReportSchemaAndExampleNameTheRegistrysSlots) {
  std::vector<std::string> registry;
  for (const Slot& slot : kSlots) registry.emplace_back(slot.status_key);

  const Json schema = readJson(HOSTPREP_TEST_SOURCE_DIR "/../docs/hostprep-report.schema.json");
  const Json example = readJson(HOSTPREP_TEST_SOURCE_DIR "/../docs/hostprep-report.example.json");
  ASSERT_FALSE(schema.is_discarded());
  ASSERT_FALSE(example.is_discarded());

  const Json& enumerated =
      schema.at("definitions").at("slot").at("properties").at("status_key").at("enum");
  EXPECT_THAT(enumerated.get<std::vector<std::string>>(), ElementsAreArray(registry));
  std::vector<std::string> example_keys;
  for (const Json& slot : example.at("slots")) {
    example_keys.push_back(slot.at("status_key").get<std::string>());
  }
  EXPECT_THAT(example_keys, ElementsAreArray(registry));
}

}  // namespace
}  // namespace hostprep
