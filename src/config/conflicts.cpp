#include "config/conflicts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_words.h"
#include "common/quote.h"
#include "common/utf8.h"
#include "config/slots.h"

namespace hostprep {
namespace {

// One list that a contradiction compares, read through the slot's row: its names in the
// configuration's order and their lines (0 where not known).
class ComparedList {
 public:
  ComparedList(const Config& config, const ListNames& names) {
    const Slot* slot = findSlot(names.status_key);
    if (slot == nullptr) return;
    const SlotItems items = itemsOf(*slot, config);
    names_ = items.names;
    pairs_ = items.pairs;
    side_ = names.side;
    lines_ = &linesOfList(config, listName(*slot, names.side));
  }

  std::size_t size() const { return side_ == ListSide::kNames ? names_.size() : pairs_.size(); }
  std::string_view name(std::size_t i) const {
    switch (side_) {
      case ListSide::kNames:
        return names_[i];
      case ListSide::kFrom:
        return pairs_[i].From;
      case ListSide::kTo:
        break;
    }
    return pairs_[i].To;
  }
  int line(std::size_t i) const { return lines_ == nullptr ? 0 : lineAt(*lines_, i); }

 private:
  std::span<const std::string> names_;
  std::span<const OverridePair> pairs_;
  ListSide side_ = ListSide::kNames;
  const std::vector<int>* lines_ = nullptr;
};

// A compared list with the hash of each of its names, worked out once however many
// contradictions read the list: the lists may hold hundreds of thousands of names.
struct HashedList {
  ListNames names;
  ComparedList list;
  std::vector<std::size_t> hashes;

  HashedList(const Config& config, const ListNames& which) : names(which), list(config, which) {
    hashes.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      hashes.push_back(std::hash<std::string_view>{}(list.name(i)));
    }
  }
};

// The entries of one list, found by name. Reporting an outer item once for every entry of the
// inner list that holds it gives the same lines, in the same order, as walking the inner list for
// every outer item, without the quadratic cost on long lists.
//
// Nearly no name is in both lists: a flat table, at most half full, of entry numbers, each with
// the upper half of its hash, so that a name that is not there is told by a probe or two into
// one block of memory, without a node per name to allocate, chase and free, and without reading
// the names it is not. The entries of one name are chained in the list's order.
class NameIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffU;

  explicit NameIndex(const HashedList& list) : list_(&list) {
    const std::size_t size = list.list.size();
    std::size_t capacity = 8;
    while (capacity < 2 * size) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
    next_.assign(size, kNone);
    // From the last entry back, so that each name's chain, entered at its head, runs in order.
    for (std::size_t i = size; i-- > 0;) {
      Slot& slot = slots_[placeOf(list.list.name(i), list.hashes[i])];
      next_[i] = slot.entry;
      slot = {tagOf(list.hashes[i]), static_cast<std::uint32_t>(i)};
    }
  }

  bool empty() const { return next_.empty(); }

  // The first entry named `name`, whose hash is `hash`, or kNone.
  std::uint32_t find(std::string_view name, std::size_t hash) const {
    return slots_[placeOf(name, hash)].entry;
  }
  std::uint32_t next(std::uint32_t entry) const { return next_[entry]; }
  int lineOf(std::uint32_t entry) const { return list_->list.line(entry); }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = kNone;
  };

  static std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }

  // Where the slot that holds `name` is, or the empty one where it would go.
  std::size_t placeOf(std::string_view name, std::size_t hash) const {
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.entry == kNone || (slot.tag == tag && list_->list.name(slot.entry) == name)) {
        return at;
      }
    }
  }

  const HashedList* list_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> next_;
  std::size_t mask_ = 0;
};

// The earlier of two lines; one that is not known (0) gives way to one that is.
int earlier(int a, int b) {
  if (a == 0 || b == 0) return a + b;
  return std::min(a, b);
}

bool sameList(const ListNames& a, const ListNames& b) {
  return a.status_key == b.status_key && a.side == b.side;
}

}  // namespace

std::vector<ConfigConflict> findConfigConflicts(const Config& config) {
  std::vector<ConfigConflict> conflicts;
  // Several contradictions read the same list: it is hashed once, and indexed once. The lists
  // stay where they are while their indexes point into them.
  std::deque<HashedList> lists;
  std::deque<std::pair<const HashedList*, NameIndex>> indexes;
  const auto hashed = [&](const ListNames& names) -> const HashedList& {
    for (const HashedList& list : lists) {
      if (sameList(list.names, names)) return list;
    }
    return lists.emplace_back(config, names);
  };
  const auto indexed = [&](const ListNames& names) -> const NameIndex& {
    const HashedList& list = hashed(names);
    for (const auto& [of, index] : indexes) {
      if (of == &list) return index;
    }
    return indexes.emplace_back(&list, NameIndex(list)).second;
  };
  for (const Contradiction& contradiction : kContradictions) {
    const NameIndex& inner = indexed(contradiction.second);
    if (inner.empty()) continue;
    const HashedList& outer = hashed(contradiction.first);
    for (std::size_t i = 0; i < outer.list.size(); ++i) {
      const std::string_view name = outer.list.name(i);
      const std::uint32_t first = inner.find(name, outer.hashes[i]);
      if (first == NameIndex::kNone) continue;
      std::string text = "Fatal: ";
      text.append(contradiction.noun).append(" '").append(name);
      text.append("' is scheduled in ").append(contradiction.where);
      text.append("; this may cause conflicts.\n");
      // A conflict begins where the first name involved stands: for one reported once, the
      // first of all the entries it meets.
      const int outer_line = outer.list.line(i);
      if (contradiction.once) {
        int line = outer_line;
        for (std::uint32_t e = first; e != NameIndex::kNone; e = inner.next(e)) {
          line = earlier(line, inner.lineOf(e));
        }
        conflicts.push_back({std::move(text), line});
        continue;
      }
      for (std::uint32_t e = first; e != NameIndex::kNone; e = inner.next(e)) {
        conflicts.push_back({text, earlier(outer_line, inner.lineOf(e))});
      }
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

// The quick pass that clears the names with no fault at all, nearly every one in a
// configuration that may list hundreds of thousands: eight bytes at a time, each word asked at
// once whether any of its bytes could begin a fault.
//
// Nonzero when a byte of `word` is a control character or DEL, or not ASCII (which may begin
// one of the characters that break a log line), or, in a package name, one of the characters
// that dnf reads as a pattern or a version spec: a blank (0x20, just above the controls), "*",
// "[" and "<", "=", ">", "?" (0x3C to 0x3F, alike but in their two lowest bits).
constexpr std::uint64_t suspectBytes(std::uint64_t word, bool package) {
  std::uint64_t suspect = anyByteUnprintable(word) | (package ? anyByteIs(word, ' ') : 0);
  if (package) {
    suspect |=
        anyByteIs(word & (kEachByte * 0xfc), 0x3c) | anyByteIs(word, '*') | anyByteIs(word, '[');
  }
  return suspect;
}

// True when `name` has no fault: not empty, no leading '-' (nor '@' or '/' for a package) and
// no byte that could begin one.
bool plainlyAName(std::string_view name, bool package) {
  if (name.empty() || name.front() == '-') return false;
  if (package && (name.front() == '@' || name.front() == '/')) return false;
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, sizeof word);
    if (suspectBytes(word, package) != 0) return false;
  }
  // The last bytes, in a word filled up with a letter, which is never suspect.
  std::uint64_t word = kEachByte * 'a';
  for (; at < name.size(); ++at) word = (word << 8) | static_cast<unsigned char>(name[at]);
  return suspectBytes(word, package) == 0;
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
