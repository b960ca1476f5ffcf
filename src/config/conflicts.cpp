#include "config/conflicts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/quote.h"
#include "common/utf8.h"
#include "config/slots.h"

namespace hostprep {
namespace {

// One name of a list that a contradiction compares, and its line (0 where not known).
struct NameAt {
  std::string_view name;
  int line = 0;
};

// The names that `names` compares, in the configuration's order, read through the slot's row.
std::vector<NameAt> namesIn(const Config& config, const ListNames& names) {
  std::vector<NameAt> found;
  const Slot* slot = findSlot(names.status_key);
  if (slot == nullptr) return found;
  const SlotItems items = itemsOf(*slot, config);
  const std::vector<int>& lines = linesOfList(config, listName(*slot, names.side));
  if (names.side == ListSide::kNames) {
    found.reserve(items.names.size());
    for (std::size_t i = 0; i < items.names.size(); ++i) {
      found.push_back({items.names[i], lineAt(lines, i)});
    }
    return found;
  }
  const bool from = names.side == ListSide::kFrom;
  found.reserve(items.pairs.size());
  for (std::size_t i = 0; i < items.pairs.size(); ++i) {
    const OverridePair& pair = items.pairs[i];
    found.push_back({from ? pair.From : pair.To, lineAt(lines, i)});
  }
  return found;
}

// Where each name stands in a list: the lines of its entries, in order. Reporting an outer item
// once for every entry of the inner list that holds it gives the same lines, in the same order,
// as walking the inner list for every outer item, without the quadratic cost on long lists.
// A name's first line stands apart, so that the names listed once (nearly all) need no list of
// their own.
struct LinesOfName {
  int first = 0;
  std::vector<int> more = {};

  template <typename Visit>
  void forEach(const Visit& visit) const {
    visit(first);
    for (int line : more) visit(line);
  }
};
using NameLines = std::unordered_map<std::string_view, LinesOfName>;

NameLines linesOfNames(const std::vector<NameAt>& names) {
  NameLines lines;
  lines.reserve(names.size());
  for (const NameAt& name : names) {
    auto [entry, added] = lines.try_emplace(name.name, LinesOfName{name.line});
    if (!added) entry->second.more.push_back(name.line);
  }
  return lines;
}

// The earlier of two lines; one that is not known (0) gives way to one that is.
int earlier(int a, int b) {
  if (a == 0 || b == 0) return a + b;
  return std::min(a, b);
}

}  // namespace

std::vector<ConfigConflict> findConfigConflicts(const Config& config) {
  std::vector<ConfigConflict> conflicts;
  for (const Contradiction& contradiction : kContradictions) {
    const NameLines inner = linesOfNames(namesIn(config, contradiction.second));
    if (inner.empty()) continue;
    for (const NameAt& outer : namesIn(config, contradiction.first)) {
      auto match = inner.find(outer.name);
      if (match == inner.end()) continue;
      std::string text = "Fatal: ";
      text.append(contradiction.noun).append(" '").append(outer.name);
      text.append("' is scheduled in ").append(contradiction.where);
      text.append("; this may cause conflicts.\n");
      // A conflict begins where the first name involved stands: for one reported once, the
      // first of all the entries it meets.
      if (contradiction.once) {
        int line = outer.line;
        match->second.forEach([&](int inner_line) { line = earlier(line, inner_line); });
        conflicts.push_back({std::move(text), line});
        continue;
      }
      match->second.forEach([&](int inner_line) {
        conflicts.push_back({text, earlier(outer.line, inner_line)});
      });
    }
  }
  return conflicts;
}

namespace {

// Every list of the packages section names packages: installs, removals and both sides of an
// override.
constexpr std::string_view kPackageListPrefix = "rpm_packages.";

// Why a name is refused, in the order its line gives the reasons; the first one's consequence
// closes the line.
enum NameFault : unsigned {
  kEmpty = 1U << 0,
  kOption = 1U << 1,
  kGroup = 1U << 2,
  kPath = 1U << 3,
  kControl = 1U << 4,
  kLayout = 1U << 5,
  kGlob = 1U << 6,
  kSpec = 1U << 7,
};

// What a name holds that makes it no name, with the first character of each kind it holds, so
// that its line can say which one.
struct NameFaults {
  unsigned set = 0;
  char32_t layout = 0;  // a format or line-breaking character
  char glob = 0;        // '*', '?' or '['
  char spec = 0;        // a blank, '<', '>' or '='
};

// Characters outside ASCII that move or break the text around them where a log line shows it:
// the next-line and the line and paragraph separators, the directional marks, embeddings,
// overrides and isolates. The rest of what does not print is quoted harmlessly.
bool breaksLogLine(char32_t c) {
  return c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What a byte may make of a name wherever it stands, for the quick pass that clears the names
// with no fault at all: nearly every one, in a configuration that may list hundreds of thousands.
enum ByteClass : unsigned char {
  kPlainByte = 0,
  kControlByte = 1U << 0,
  kLeadByte = 1U << 1,     // may begin U+0085 or a U+20xx character
  kPackageByte = 1U << 2,  // a glob character, a blank, '<', '>' or '='
};

constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (unsigned byte = 0; byte < 0x20; ++byte) classes[byte] = kControlByte;
  classes[0x7f] = kControlByte;
  classes[0xc2] = kLeadByte;
  classes[0xe2] = kLeadByte;
  for (unsigned char byte : std::string_view("*?[ <>=")) classes[byte] = kPackageByte;
  return classes;
}();

// True when `name` has no fault: not empty, no leading '-' (nor '@' or '/' for a package) and
// no byte that could begin one.
bool plainlyAName(std::string_view name, bool package) {
  if (name.empty() || name.front() == '-') return false;
  if (package && (name.front() == '@' || name.front() == '/')) return false;
  const unsigned faulty =
      package ? (kControlByte | kLeadByte | kPackageByte) : (kControlByte | kLeadByte);
  for (char c : name) {
    if ((kByteClasses[static_cast<unsigned char>(c)] & faulty) != 0) return false;
  }
  return true;
}

// dnf reads a package argument as a pattern, a group or module, a file that a package provides
// or a name with a version condition, where `rpm -q`, which asks first whether there is work,
// reads one package name: the two would answer about different packages, and the record would
// never agree with the host. `name-1.0-1` reads alike in both.
NameFaults faultsOf(std::string_view name, bool package) {
  NameFaults faults;
  if (name.empty()) {
    faults.set = kEmpty;
    return faults;
  }
  if (name.front() == '-') faults.set |= kOption;
  if (package && name.front() == '@') faults.set |= kGroup;
  if (package && name.front() == '/') faults.set |= kPath;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) {
      faults.set |= kControl;
    } else if (byte >= 0x80) {
      // Only U+0085 (0xC2 0x85) and the U+20xx characters (0xE2 ...) can be one of them.
      char32_t c = 0;
      if ((byte == 0xC2 || byte == 0xE2) && decodeUtf8(name.substr(i), c) > 0 && breaksLogLine(c) &&
          (faults.set & kLayout) == 0) {
        faults.set |= kLayout;
        faults.layout = c;
      }
    } else if (package && (byte == '*' || byte == '?' || byte == '[')) {
      if ((faults.set & kGlob) == 0) faults.glob = name[i];
      faults.set |= kGlob;
    } else if (package && (byte == ' ' || byte == '<' || byte == '>' || byte == '=')) {
      if ((faults.set & kSpec) == 0) faults.spec = name[i];
      faults.set |= kSpec;
    }
  }
  return faults;
}

std::string codePoint(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// "begins with "-" and holds a control character; a tool would take it for an option."
std::string faultText(const NameFaults& faults) {
  struct Reason {
    NameFault fault;
    std::string what;
    std::string_view why;
  };
  const Reason reasons[] = {
      {kEmpty, "is empty", "it names nothing for a tool to act on."},
      {kOption, R"(begins with "-")", "a tool would take it for an option."},
      {kGroup, R"(begins with "@")",
       "dnf would take it for a group or module, rpm -q for one package name."},
      {kPath, R"(begins with "/")",
       "dnf would take it for a file that a package provides, rpm -q for one package name."},
      {kControl, "holds a control character",
       "it would not reach the tool or the log as one name."},
      {kLayout, "holds " + codePoint(faults.layout),
       "it would reorder or break the log line that shows it."},
      {kGlob, "holds the glob character \"" + std::string(1, faults.glob) + "\"",
       "dnf would take it for a pattern, rpm -q for one package name."},
      {kSpec,
       faults.spec == ' ' ? "holds a blank" : "holds \"" + std::string(1, faults.spec) + "\"",
       "dnf would take it for a version spec, rpm -q for one package name."},
  };
  std::vector<const Reason*> found;
  for (const Reason& reason : reasons) {
    if ((faults.set & reason.fault) != 0) found.push_back(&reason);
  }
  std::string text;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) text += i + 1 == found.size() ? " and " : ", ";
    text += found[i]->what;
  }
  text += "; ";
  text += found.front()->why;
  return text;
}

}  // namespace

namespace {

// Adds the line of a name that the quick pass did not clear, when it has a fault.
void addIfInvalid(std::string_view list, const std::string& name, int line, bool package,
                  std::vector<InvalidName>& names) {
  const NameFaults faults = faultsOf(name, package);
  if (faults.set == 0) return;
  std::string text = "Fatal: Name " + quoteText(name) + " in ";
  text += list;
  if (line > 0) text += " (line " + std::to_string(line) + ")";
  text += " ";
  text += faultText(faults);
  names.push_back({std::move(text), line});
}

}  // namespace

std::vector<InvalidName> findInvalidNames(const Config& config) {
  std::vector<InvalidName> names;
  forEachConfiguredName(config, [&](std::string_view list, const std::string& name, int line) {
    const bool package = list.starts_with(kPackageListPrefix);
    if (!plainlyAName(name, package)) addIfInvalid(list, name, line, package, names);
  });
  return names;
}

}  // namespace hostprep
