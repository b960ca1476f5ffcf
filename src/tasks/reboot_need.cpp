/*
 * Works out whether package work calls for a reboot and words the reason. One path compares the
 * packages installed before and after the work: changedPackages() reduces them to changes by name,
 * and needOfChanges() checks those against the built-in list and an operator's names, as read by
 * namesListed(). The other, kernelReason(), needs only the installed packages and the running
 * kernel's release, and relies on compareRpmVersions() to find the newest kernel. The functions
 * share no state and work only on what they are passed.
 */
#include "tasks/reboot_need.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "common/ascii.h"

namespace hostprep {
namespace {

// Characters outside this set only separate segments, so "1.0" and "1_0" compare equal.
bool isSegmentStart(char c) { return isAsciiAlnum(c) || c == '~' || c == '^'; }

// Epoch, then version, then release; a missing epoch is 0.
int compareEvr(const InstalledPackage& a, const InstalledPackage& b) {
  const std::string_view epoch_a =
      a.epoch.empty() ? std::string_view("0") : std::string_view(a.epoch);
  const std::string_view epoch_b =
      b.epoch.empty() ? std::string_view("0") : std::string_view(b.epoch);
  // The epoch outranks the version: 1:1.0-1 is newer than 2.0-1, whose missing epoch reads as 0.
  if (int c = compareRpmVersions(epoch_a, epoch_b); c != 0) return c;
  if (int c = compareRpmVersions(a.version, b.version); c != 0) return c;
  return compareRpmVersions(a.release, b.release);
}

// Names must match whole: "kernel" on the list does not cover "kernel-devel". `extra` can only add
// to the built-in list.
bool onRebootList(const std::string& name, const std::set<std::string>& extra) {
  return std::find(std::begin(kRebootList), std::end(kRebootList), name) != std::end(kRebootList) ||
         extra.contains(name);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// The kernel packages, by the names the running kernel's release can belong to.
constexpr std::string_view kKernelNames[] = {"kernel-core", "kernel", "kernel-rt-core",
                                             "kernel-rt"};

bool isKernel(const InstalledPackage& package) {
  return std::find(std::begin(kKernelNames), std::end(kKernelNames), package.name) !=
         std::end(kKernelNames);
}

}  // namespace

std::set<std::string> namesListed(std::string_view file) {
  std::set<std::string> names;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = trimBlanks(file.substr(0, end));
    if (!line.empty() && line.front() != '#') names.emplace(line);
    // A last line without a newline has been taken by now. The loop must stop here, because npos +
    // 1 wraps to 0 and remove_prefix() would then drop nothing, for ever.
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return names;
}

int compareRpmVersions(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    while (i < a.size() && !isSegmentStart(a[i])) ++i;
    while (j < b.size() && !isSegmentStart(b[j])) ++j;
    // '\0' stands for a side that has run out, so the marker checks below can treat the end like
    // any other character.
    const char ca = i < a.size() ? a[i] : '\0';
    const char cb = j < b.size() ? b[j] : '\0';
    // Comes before the end check because '~' sorts below even the end: "1.0~rc1" is older than
    // "1.0".
    if (ca == '~' || cb == '~') {
      if (ca != '~') return 1;
      if (cb != '~') return -1;
      ++i;
      ++j;
      continue;
    }
    // '^' beats the end but loses to a further segment: "1.0^git1" is newer than "1.0" and older
    // than "1.0.1".
    if (ca == '^' || cb == '^') {
      if (ca == '\0') return -1;
      if (cb == '\0') return 1;
      if (ca != '^') return 1;
      if (cb != '^') return -1;
      ++i;
      ++j;
      continue;
    }
    if (ca == '\0' || cb == '\0') break;
    // The kind is taken from `a` alone. Both characters are letters or digits here, so b's run
    // comes out empty exactly when its segment is of the other kind.
    const bool numeric = isAsciiDigit(ca);
    auto same_kind = [numeric](char c) { return numeric ? isAsciiDigit(c) : isAsciiLetter(c); };
    std::size_t end_a = i;
    while (end_a < a.size() && same_kind(a[end_a])) ++end_a;
    std::size_t end_b = j;
    while (end_b < b.size() && same_kind(b[end_b])) ++end_b;
    // A digit run is newer than a letter run.
    if (end_b == j) return numeric ? 1 : -1;
    std::string_view segment_a = a.substr(i, end_a - i);
    std::string_view segment_b = b.substr(j, end_b - j);
    if (numeric) {
      // Without leading zeros the longer run is the larger number, so no conversion is needed that
      // a long run could overflow: "010" against "9" becomes "10" against "9", and two digits win.
      // For a run of zeros the search gives npos, which min() cuts to the run's length.
      segment_a.remove_prefix(std::min(segment_a.find_first_not_of('0'), segment_a.size()));
      segment_b.remove_prefix(std::min(segment_b.find_first_not_of('0'), segment_b.size()));
      if (segment_a.size() != segment_b.size()) return segment_a.size() > segment_b.size() ? 1 : -1;
    }
    // Digit runs have equal length by now, so comparing them as text gives their numeric order.
    if (int c = segment_a.compare(segment_b); c != 0) return c < 0 ? -1 : 1;
    i = end_a;
    j = end_b;
  }
  // Separators at the end were skipped in the loop, so "1.0." equals "1.0"; otherwise the side
  // with a segment left is newer, as "1.0.1" is against "1.0".
  if (i >= a.size() && j >= b.size()) return 0;
  return i >= a.size() ? -1 : 1;
}

std::string versionText(const InstalledPackage& package) {
  std::string text = package.epoch.empty() || package.epoch == "0" ? "" : package.epoch + ":";
  return text + package.version + "-" + package.release;
}

std::vector<PackageChange> changedPackages(const std::set<InstalledPackage>& before,
                                           const std::set<InstalledPackage>& after) {
  std::vector<InstalledPackage> gone;
  std::vector<InstalledPackage> came;
  // Both sets are sorted the same way, as set_difference() requires. Entries in both drop out: a
  // kernel installed beside an older one that stays shows as "none → " and the new version.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(came));
  // Keyed by name, the map joins the removed and added versions of a package into one change and
  // yields the changes in name order.
  std::map<std::string, PackageChange> by_name;
  auto add = [&](const InstalledPackage& package, std::vector<std::string> PackageChange::*side) {
    PackageChange& change = by_name[package.name];
    change.name = package.name;
    std::vector<std::string>& versions = change.*side;
    const std::string version = versionText(package);
    // Several arches of one version are one change.
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
      versions.push_back(version);
  };
  for (const InstalledPackage& package : gone) add(package, &PackageChange::before);
  for (const InstalledPackage& package : came) add(package, &PackageChange::after);
  std::vector<PackageChange> changes;
  changes.reserve(by_name.size());
  for (auto& [name, change] : by_name) changes.push_back(std::move(change));
  return changes;
}

std::string changeText(const PackageChange& change) {
  auto side = [](const std::vector<std::string>& versions) {
    return versions.empty() ? std::string("none") : joined(versions, ", ");
  };
  return change.name + " " + side(change.before) + " → " + side(change.after);
}

bool hasKernelPackage(const std::set<InstalledPackage>& installed) {
  return std::any_of(installed.begin(), installed.end(), isKernel);
}

std::string kernelReason(const std::set<InstalledPackage>& installed, std::string_view running) {
  if (!hasKernelPackage(installed)) return {};
  // A debug or real-time kernel's release ends in "+debug" or "+rt", which no package names.
  const std::string_view release = running.substr(0, running.find('+'));
  // Version "6.8.5", release "301.fc40" and arch "x86_64" must give exactly
  // "6.8.5-301.fc40.x86_64"; the epoch takes no part.
  auto runs = [&](const InstalledPackage& package) {
    return isKernel(package) &&
           package.version + "-" + package.release + "." + package.arch == release;
  };
  const auto current = std::find_if(installed.begin(), installed.end(), runs);
  if (current == installed.end()) {
    return "the running kernel " + std::string(running) + " is not among the installed kernels";
  }
  // Only packages of the running kernel's own name and arch compete. The comparison is strict, so
  // an equal version does not displace the running one, and an unmoved pointer means that it is
  // the newest.
  const InstalledPackage* newest = &*current;
  for (const InstalledPackage& package : installed) {
    if (package.name == current->name && package.arch == current->arch &&
        compareEvr(package, *newest) > 0)
      newest = &package;
  }
  if (newest == &*current) return {};
  return "the newest kernel " + newest->name + " " + versionText(*newest) +
         " is not the running one (" + std::string(running) + ")";
}

ChangeNeed needOfChanges(const std::vector<PackageChange>& changes,
                         const std::set<std::string>& extra) {
  std::vector<std::string> listed;
  std::vector<std::string> names;
  for (const PackageChange& change : changes) {
    // Every changed name is kept for the message used when none is on the list; once one is, the
    // reason gives the listed changes alone, with their versions.
    names.push_back(change.name);
    if (onRebootList(change.name, extra)) listed.push_back(changeText(change));
  }
  if (!listed.empty()) return {.needed = true, .reason = joined(listed, ", ")};
  if (names.empty()) return {.reason = "no package changed"};
  return {.reason = "changed " + joined(names, ", ") + "; none is on the reboot list"};
}

}  // namespace hostprep
