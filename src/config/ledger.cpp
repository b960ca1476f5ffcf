#include "config/ledger.h"

#include <string_view>
#include <unordered_set>

namespace hostprep {
namespace {

// Override pairs are told apart by both sides: a new target for the same package is a new item.
std::string pairKey(const OverridePair& pair) {
  std::string key = pair.From;
  key.push_back('\0');  // no configured name holds one
  key.append(pair.To);
  return key;
}

// The items of `from` that `other` does not hold, in `from`'s order. A configuration of a
// hundred thousand names is compared in one pass over each side.
std::vector<std::string> namesMissingFrom(std::span<const std::string> from,
                                          std::span<const std::string> other) {
  std::unordered_set<std::string_view> present(other.begin(), other.end());
  std::vector<std::string> missing;
  for (const std::string& name : from) {
    if (!present.contains(name)) missing.push_back(name);
  }
  return missing;
}

std::vector<OverridePair> pairsMissingFrom(std::span<const OverridePair> from,
                                           std::span<const OverridePair> other) {
  std::unordered_set<std::string> present;
  for (const OverridePair& pair : other) present.insert(pairKey(pair));
  std::vector<OverridePair> missing;
  for (const OverridePair& pair : from) {
    if (!present.contains(pairKey(pair))) missing.push_back(pair);
  }
  return missing;
}

}  // namespace

SlotCoverage coverageOf(std::span<const std::string> names, std::span<const OverridePair> pairs) {
  return {.Names = {names.begin(), names.end()}, .Pairs = {pairs.begin(), pairs.end()}};
}

CoverageDelta compareCoverage(std::span<const std::string> names,
                              std::span<const OverridePair> pairs, const SlotCoverage& covered) {
  return {.added = {.Names = namesMissingFrom(names, covered.Names),
                    .Pairs = pairsMissingFrom(pairs, covered.Pairs)},
          .dropped = {.Names = namesMissingFrom(covered.Names, names),
                      .Pairs = pairsMissingFrom(covered.Pairs, pairs)}};
}

std::vector<std::string> itemTexts(const SlotCoverage& items) {
  std::vector<std::string> texts(items.Names.begin(), items.Names.end());
  for (const OverridePair& pair : items.Pairs) texts.push_back(itemName(pair));
  return texts;
}

}  // namespace hostprep
