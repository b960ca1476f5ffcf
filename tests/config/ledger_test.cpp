/*
 * Checks compareCoverage, which compares a slot's configured names and override pairs with what
 * its ledger entry covers and returns the items added and dropped. Order does not count, and
 * neither does a repeated name that is recorded once.
 */
#include "config/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostprep {
namespace {

// What a recorded slot's configuration adds to its ledger entry and drops from it, whether the
// list stands as recorded or was reordered or edited.
TEST(CompareCoverageTest, FindsAddedAndDroppedItemsInTheirOrder) {
  using Names = std::vector<std::string>;
  using Pairs = std::vector<OverridePair>;
  struct Case {
    const char* name;
    Names configured;
    Pairs configured_pairs;
    SlotCoverage covered;
    SlotCoverage added;
    SlotCoverage dropped;
  };
  // Names and pairs are compared separately, each as a whole item. Going from a, b to a, c adds
  // "c" and drops "b"; likewise an override whose target changes from "y" to "z" drops {"x", "y"}
  // and adds {"x", "z"}, although its source is the same.
  const Case cases[] = {
      {"as recorded", {"a", "b"}, {{"x", "y"}}, {{"a", "b"}, {{"x", "y"}}}, {}, {}},
      {"both empty", {}, {}, {}, {}, {}},
      {"reordered", {"b", "a"}, {}, {{"a", "b"}, {}}, {}, {}},
      {"one added at the end", {"a", "b", "c"}, {}, {{"a", "b"}, {}}, {{"c"}, {}}, {}},
      {"one added in front", {"c", "a", "b"}, {}, {{"a", "b"}, {}}, {{"c"}, {}}, {}},
      {"one dropped", {"a"}, {}, {{"a", "b"}, {}}, {}, {{"b"}, {}}},
      {"one replaced", {"a", "c"}, {}, {{"a", "b"}, {}}, {{"c"}, {}}, {{"b"}, {}}},
      {"the same length, other names",
       {"c", "d"},
       {},
       {{"a", "b"}, {}},
       {{"c", "d"}, {}},
       {{"a", "b"}, {}}},
      {"a repeated name, recorded once", {"a", "a"}, {}, {{"a"}, {}}, {}, {}},
      {"all dropped", {}, {}, {{"a", "b"}, {}}, {}, {{"a", "b"}, {}}},
      {"an override given a new target",
       {},
       {{"x", "z"}},
       {{}, {{"x", "y"}}},
       {{}, {{"x", "z"}}},
       {{}, {{"x", "y"}}}},
      {"overrides reordered", {}, {{"p", "q"}, {"x", "y"}}, {{}, {{"x", "y"}, {"p", "q"}}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CoverageDelta delta = compareCoverage(c.configured, c.configured_pairs, c.covered);
    // Both halves are checked in every row, so an item reported on the wrong side fails twice.
    EXPECT_EQ(delta.added, c.added);
    EXPECT_EQ(delta.dropped, c.dropped);
  }
}

}  // namespace
}  // namespace hostprep
