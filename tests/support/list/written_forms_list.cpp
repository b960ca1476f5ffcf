// Writes the written forms' tables (support/written_forms.h) as one JSON document to standard
// output, for the tests in Python and shell: the build runs it, and they read its file.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/written_forms.h"

namespace {

using Json = nlohmann::ordered_json;
using hostprep::testing::StatusValue;

const char* valueName(StatusValue value) {
  switch (value) {
    case StatusValue::kDeployedAt:
      return "deployed_at";
    case StatusValue::kRunFlag:
      return "run_flag";
    case StatusValue::kSlotFlag:
      break;
  }
  return "slot_flag";
}

Json textOrNull(std::string_view text) { return text.empty() ? Json(nullptr) : Json(text); }

// The status key of a report line's flag, found through the status file's row of that flag.
Json statusKeyOfFlag(bool hostprep::testing::StatusFlags::*flag) {
  for (const auto& key : hostprep::testing::kStatusKeys) {
    if (flag && key.flag == flag) return key.status_key;
  }
  return nullptr;
}

}  // namespace

int main() {
  namespace forms = hostprep::testing;
  Json status_file = Json::array();
  Json slots = Json::array();
  for (const forms::StatusKey& key : forms::kStatusKeys) {
    status_file.push_back({{"section", key.section},
                           {"key", key.key},
                           {"status_key", textOrNull(key.status_key)},
                           {"value", valueName(key.value)}});
    if (key.value == StatusValue::kSlotFlag) slots.push_back(key.status_key);
  }
  Json lines = Json::array();
  for (const forms::ReportLine& line : forms::kReportLines) {
    lines.push_back({{"label", line.label},
                     {"value", valueName(line.value)},
                     {"status_key", statusKeyOfFlag(line.flag)}});
  }
  const Json document = {
      {"status_file", status_file},
      {"report",
       {{"first", forms::kReportFirstLine}, {"lines", lines}, {"last", forms::kReportLastLine}}},
      {"slots", slots}};
  std::cout << document.dump(2) << "\n";
  return std::cout.good() ? 0 : 1;
}
