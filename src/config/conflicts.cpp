#include "config/conflicts.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/quote.h"

namespace hostprep {
namespace {

// How often each name stands in a list. Reporting an outer item as many times as the inner
// list holds it gives the same lines, in the same order, as walking the inner list for every
// outer item, without the quadratic cost on long lists.
using NameCounts = std::unordered_map<std::string_view, std::size_t>;

template <typename Items, typename Name>
NameCounts countNames(const Items& items, Name name) {
  NameCounts counts;
  counts.reserve(items.size());
  for (const auto& item : items) ++counts[name(item)];
  return counts;
}

std::string_view itself(const std::string& text) { return text; }
std::string_view overrideFrom(const OverridePair& pair) { return pair.From; }
std::string_view overrideTo(const OverridePair& pair) { return pair.To; }

std::string conflictLine(std::string_view head, std::string_view name, std::string_view tail) {
  std::string line(head);
  line += name;
  line += tail;
  return line;
}

// Adds one line for every pair of equal names between `outer` and `inner`.
void reportPairs(const std::vector<std::string>& outer, const NameCounts& inner,
                 std::string_view head, std::string_view tail, std::vector<std::string>& lines) {
  for (const std::string& name : outer) {
    auto match = inner.find(name);
    if (match == inner.end()) continue;
    const std::string line = conflictLine(head, name, tail);
    for (std::size_t i = 0; i < match->second; ++i) lines.push_back(line);
  }
}

}  // namespace

std::vector<std::string> findConfigConflicts(const Config& config) {
  const RpmPackagesConfig& packages = config.RpmPackages;
  const SystemdUnitsConfig& units = config.SystemdUnits;

  const NameCounts uninstall = countNames(packages.Uninstall, itself);
  const NameCounts override_to = countNames(packages.Override, overrideTo);
  const NameCounts override_from = countNames(packages.Override, overrideFrom);
  const NameCounts disable = countNames(units.Disable, itself);

  std::vector<std::string> lines;
  reportPairs(packages.Install, uninstall, "Fatal: Package '",
              "' is scheduled in 'install' and 'uninstall'; this may cause conflicts.\n", lines);
  // Each scheduled list against both sides of the overrides: install before uninstall, and the
  // override's target before its source.
  const std::pair<const std::vector<std::string>*, std::string_view> scheduled[] = {
      {&packages.Install, "install"}, {&packages.Uninstall, "uninstall"}};
  const std::pair<const NameCounts*, std::string_view> overridden[] = {{&override_to, "to"},
                                                                       {&override_from, "from"}};
  for (const auto& [names, list] : scheduled) {
    for (const auto& [counts, side] : overridden) {
      std::string tail = "' is scheduled in '";
      tail += list;
      tail += "' and 'override: ";
      tail += side;
      tail += "' sections; this may cause conflicts.\n";
      reportPairs(*names, *counts, "Fatal: Package '", tail, lines);
    }
  }

  // One line per entry, however many entries have its target as their source: membership in
  // the source counts is all that matters here.
  for (const OverridePair& pair : packages.Override) {
    if (!override_from.contains(pair.To)) continue;
    lines.push_back(conflictLine("Fatal: Package '", pair.To,
                                 "' is scheduled in 'to' section for installation and removal "
                                 "sections 'from'; this may cause conflicts.\n"));
  }

  reportPairs(units.Enable, disable, "Fatal: Unit '",
              "' is scheduled in 'disabled' and 'enabled'; this may cause conflicts.\n", lines);
  return lines;
}

namespace {

bool holdsControlCharacter(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::vector<InvalidName> findInvalidNames(const Config& config) {
  std::vector<InvalidName> names;
  forEachConfiguredName(config, [&](std::string_view list, const std::string& name, int line) {
    const bool option_like = name.starts_with('-');
    const bool control = holdsControlCharacter(name);
    if (!option_like && !control) return;
    std::string text = "Fatal: Name " + quoteText(name) + " in ";
    text += list;
    if (line > 0) text += " (line " + std::to_string(line) + ")";
    if (option_like) text += R"( begins with "-")";
    if (option_like && control) text += " and";
    if (control) text += " holds a control character";
    text += option_like ? "; a tool would take it for an option."
                        : "; it would not reach the tool or the log as one name.";
    names.push_back({std::move(text), line});
  });
  return names;
}

}  // namespace hostprep
