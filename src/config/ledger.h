#ifndef HOSTPREP_CONFIG_LEDGER_H_
#define HOSTPREP_CONFIG_LEDGER_H_

// What a recorded slot covered against what the configuration lists for it now.

#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/status_record.h"

namespace hostprep {

// The items of one slot's list, copied as the ledger keeps them.
SlotCoverage coverageOf(std::span<const std::string> names, std::span<const OverridePair> pairs);

// The configured items of a recorded slot that its ledger entry does not cover (the items a
// run does now), and those it covers that the configuration no longer lists (not undone, and
// forgotten when the entry is written again). Both keep the order they stand in.
struct CoverageDelta {
  SlotCoverage added;
  SlotCoverage dropped;

  bool hasAdded() const { return !added.Names.empty() || !added.Pairs.empty(); }
  bool hasDropped() const { return !dropped.Names.empty() || !dropped.Pairs.empty(); }
};
CoverageDelta compareCoverage(std::span<const std::string> names,
                              std::span<const OverridePair> pairs, const SlotCoverage& covered);

// The items as the log names them (itemName()).
std::vector<std::string> itemTexts(const SlotCoverage& items);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_LEDGER_H_
