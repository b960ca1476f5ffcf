/*
 * Checks `YamlReader` as a pull parser: `next()` hands out one event at a time and `finish()`
 * gives the verdict on the text. `readAll` drives a reader through both steps and turns the events
 * into one string, so a single comparison covers kind, line, style, tag, value and order. Tests
 * that skip a collection or stop early call the reader directly. A fault in the text also ends the
 * events with a document end, so it is visible only in the status from `finish()`.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/yaml_reader.h"

namespace hostprep {
namespace {

// One event as a line of text: its kind, line, tag, style and value.
std::string describe(const YamlEvent& event) {
  // Without a default branch a compiler can warn when an event kind is added and not handled here.
  // The return after the switch serves values outside the enumeration.
  switch (event.kind) {
    case YamlEventKind::kScalar:
      // The tag is printed only where the document writes one, so `fcos` shows as `2 plain
      // "fcos"`. The value goes in unescaped, so the line breaks of a block text appear as they
      // are.
      return std::to_string(event.line) + (event.plain ? " plain " : " styled ") +
             (event.tag.empty() ? "" : std::string(event.tag) + " ") + '"' +
             std::string(event.value) + '"';
    case YamlEventKind::kSequenceStart:
      return std::to_string(event.line) + " [";
    case YamlEventKind::kMappingStart:
      return std::to_string(event.line) + " {";
    // The end of a sequence and of a mapping look alike and show no line. Which collection an
    // "end" closes follows from its place in the string.
    case YamlEventKind::kCollectionEnd:
      return "end";
    case YamlEventKind::kDocumentEnd:
      return "document end";
  }
  return "?";
}

// Every event up to the end of the document, joined by " | ", and the reader's verdict.
std::string readAll(std::string_view input, Status* status = nullptr) {
  // `input` is only a view, so the caller's text has to live until this function returns; a
  // temporary in the call does. The result is built from copies and needs neither the reader nor
  // the text afterwards.
  YamlReader reader(input);
  std::string events;
  // `next()` gives a document end for a broken text too, and without that this loop would not
  // stop.
  for (YamlEvent event = reader.next(); event.kind != YamlEventKind::kDocumentEnd;
       event = reader.next()) {
    events += (events.empty() ? "" : " | ") + describe(event);
  }
  // Asked for after the last event, so the verdict covers all that was read. With a null `status`
  // it is dropped.
  Status verdict = reader.finish();
  if (status != nullptr) *status = verdict;
  return events;
}

TEST(YamlReaderTest, GivesKindStyleTagAndLineOfEveryNode) {
  Status status;
  std::string events = readAll(
      "# leading comment\n"
      "plain: fcos\n"
      "single: 'a b'\n"
      "double: \"1.0\"\n"
      "literal: |\n"
      "  one\n"
      "  two\n"
      "folded: >\n"
      "  x\n"
      "  y\n"
      "flow: {k: [1, two]}\n"
      "block:\n"
      "\n"
      "  - item\n"
      "core: !!str 5\n"
      "local: !mine x\n"
      "empty:\n",
      &status);
  ASSERT_TRUE(status.ok()) << status.error().text;
  // Grouped by the line of the document they come from.
  EXPECT_EQ(events,
            "2 { | 2 plain \"plain\" | 2 plain \"fcos\" | "
            "3 plain \"single\" | 3 styled \"a b\" | "
            "4 plain \"double\" | 4 styled \"1.0\" | "
            "5 plain \"literal\" | 5 styled \"one\ntwo\n\" | "
            "8 plain \"folded\" | 8 styled \"x y\n\" | "
            "11 plain \"flow\" | 11 { | 11 plain \"k\" | 11 [ | 11 plain \"1\" | 11 plain \"two\" "
            "| end | end | "
            "12 plain \"block\" | 14 [ | 14 plain \"item\" | end | "
            "15 plain \"core\" | 15 plain tag:yaml.org,2002:str \"5\" | "
            "16 plain \"local\" | 16 plain !mine \"x\" | "
            "17 plain \"empty\" | 17 plain \"\" | end");
}

TEST(YamlReaderTest, AnAliasReplaysItsAnchoredNodeWhereItStands) {
  Status status;
  std::string events = readAll(
      "base: &names [a, b]\n"
      "copy: *names\n"
      "nested: &outer [*names, c]\n"
      "twice: *outer\n"
      "again: &names d\n"
      "late: *names\n",
      &status);
  ASSERT_TRUE(status.ok()) << status.error().text;
  // A replayed node keeps the lines where its anchor stands; a redefined anchor names the newer
  // node from there on.
  EXPECT_EQ(
      events,
      "1 { | 1 plain \"base\" | 1 [ | 1 plain \"a\" | 1 plain \"b\" | end | "
      "2 plain \"copy\" | 1 [ | 1 plain \"a\" | 1 plain \"b\" | end | "
      "3 plain \"nested\" | 3 [ | 1 [ | 1 plain \"a\" | 1 plain \"b\" | end | 3 plain \"c\" | end "
      "| "
      "4 plain \"twice\" | 3 [ | 1 [ | 1 plain \"a\" | 1 plain \"b\" | end | 3 plain \"c\" | end | "
      "5 plain \"again\" | 5 plain \"d\" | "
      "6 plain \"late\" | 5 plain \"d\" | end");
}

TEST(YamlReaderTest, SkipsTheRestOfACollectionReadOrReplayed) {
  YamlReader reader(
      "a: &x [&z 1, [2, *z], {k: v}]\n"
      "b: *x\n"
      "c: done\n");
  ASSERT_EQ(reader.next().kind, YamlEventKind::kMappingStart);
  EXPECT_EQ(describe(reader.next()), "1 plain \"a\"");
  YamlEvent live = reader.next();
  ASSERT_EQ(live.kind, YamlEventKind::kSequenceStart);
  // `skip()` takes the start event just read and consumes everything up to the matching end. The
  // inner list and mapping have ends of their own, so stopping at the first end would leave the
  // reader in the middle of the value of `a`. The anchors on the skipped part must survive,
  // because `*x` replays it next.
  reader.skip(live);
  EXPECT_EQ(describe(reader.next()), "2 plain \"b\"");
  YamlEvent replayed = reader.next();
  ASSERT_EQ(replayed.kind, YamlEventKind::kSequenceStart);
  EXPECT_EQ(describe(reader.next()), "1 plain \"1\"");
  YamlEvent inner = reader.next();
  ASSERT_EQ(inner.kind, YamlEventKind::kSequenceStart);
  // The same inside a replay: only `[2, *z]` is dropped, and the mapping behind it in the replayed
  // list still follows.
  reader.skip(inner);
  EXPECT_EQ(describe(reader.next()), "1 {");
  EXPECT_EQ(describe(reader.next()), "1 plain \"k\"");
  EXPECT_EQ(describe(reader.next()), "1 plain \"v\"");
  EXPECT_EQ(describe(reader.next()), "end");
  EXPECT_EQ(describe(reader.next()), "end");
  EXPECT_EQ(describe(reader.next()), "3 plain \"c\"");
  EXPECT_EQ(describe(reader.next()), "3 plain \"done\"");
  EXPECT_EQ(describe(reader.next()), "end");
  EXPECT_EQ(reader.next().kind, YamlEventKind::kDocumentEnd);
  EXPECT_TRUE(reader.finish().ok());

  // A skipped part is still read: an alias to no anchor there refuses the text.
  YamlReader refused("a: [1, [*nowhere]]\nb: 2\n");
  refused.next();
  refused.next();
  // The two calls before this take the outer mapping and the key `a`, so the sequence is what gets
  // skipped.
  refused.skip(refused.next());
  Status status = refused.finish();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text,
            "yaml: line 1: alias *nowhere refers to no anchor defined before it");
}

// An anchor counts from the end of its node onwards. It is therefore unknown both to an alias
// earlier in the text and to one inside the node itself.
TEST(YamlReaderTest, RefusesAliasesToUnknownAnchors) {
  static const struct {
    std::string_view input;
    std::string_view error;
  } kCases[] = {
      {"a: 1\nb: *nowhere\n", "yaml: line 2: alias *nowhere refers to no anchor defined before it"},
      {"a: *later\nb: &later 1\n",
       "yaml: line 1: alias *later refers to no anchor defined before it"},
      // A node cannot contain itself.
      {"a: &self [1, *self]\n", "yaml: line 1: alias *self refers to no anchor defined before it"},
  };
  for (const auto& c : kCases) {
    Status status;
    readAll(c.input, &status);
    ASSERT_FALSE(status.ok()) << c.input;
    EXPECT_EQ(status.error().text, c.error) << c.input;
  }
}

// The first group must give no event before the document end, the second exactly one. `readAll`
// returns "" for the first group, and the second is read by hand so that `isNullNode` can judge
// the event.
TEST(YamlReaderTest, DocumentsWithoutContentGiveNoNode) {
  for (std::string_view input : {"", "\n\n  \n", "# only a comment\n\n# and another"}) {
    Status status;
    EXPECT_EQ(readAll(input, &status), "") << "input: " << input;
    EXPECT_TRUE(status.ok()) << "input: " << input << " error: " << status.error().text;
  }
  // A bare marker or a null word is one null node.
  for (std::string_view input : {"---\n", "--- # marker\n...\n", "~\n", "null"}) {
    YamlReader reader(input);
    YamlEvent event = reader.next();
    EXPECT_TRUE(isNullNode(event)) << "input: " << input;
    EXPECT_EQ(reader.next().kind, YamlEventKind::kDocumentEnd) << "input: " << input;
    EXPECT_TRUE(reader.finish().ok()) << "input: " << input;
  }
}

// What follows the first document must not even be parsed: `]]] not yaml [[[` and `[unclosed`
// would fail otherwise, and `finish()` has to stay good as well.
TEST(YamlReaderTest, ReadsTheFirstDocumentOnly) {
  for (std::string_view input :
       {"a: 1\n---\nb: 2\n", "a: 1\n...\n]]] not yaml [[[\n", "--- {a: 1}\n--- [unclosed\n"}) {
    Status status;
    EXPECT_EQ(readAll(input, &status), "1 { | 1 plain \"a\" | 1 plain \"1\" | end") << input;
    EXPECT_TRUE(status.ok()) << "input: " << input << " error: " << status.error().text;
  }
}

TEST(YamlReaderTest, ReportsSyntaxErrorsWithTheLineWhereTheParserStopped) {
  static const struct {
    std::string_view input;
    std::string_view error;
  } kCases[] = {
      {"variant: fcos: x\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a:\n  - b\n c: d\n", "yaml: line 3: did not find expected key"},
      {"a: 1\nb\nc: 2\n", "yaml: line 3: could not find expected ':'"},
      {"a: 1\n@b: 2\n", "yaml: line 2: found character that cannot start any token"},
      {"a: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: \"open\n", "yaml: line 2: found unexpected end of stream"},
      // Problems in decoding the bytes have no place attached.
      {"a: \xff\n", "yaml: invalid leading UTF-8 octet"},
  };
  for (const auto& c : kCases) {
    Status status;
    readAll(c.input, &status);
    ASSERT_FALSE(status.ok()) << c.input;
    EXPECT_EQ(status.error().text, c.error) << c.input;
  }
  // Found by finish() also when the reading stopped before the fault.
  YamlReader reader("a: 1\nb: [2\n");
  // Takes only the start of the mapping, so `finish()` has to read the rest by itself to reach the
  // open bracket.
  reader.next();
  Status status = reader.finish();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "yaml: line 3: did not find expected ',' or ']'");
}

TEST(YamlReaderTest, BoundsTheNestingDepth) {
  auto nested = [](int depth) { return std::string(depth, '[') + "\n" + std::string(depth, ']'); };
  std::string opened;
  std::string closed;
  for (int i = 0; i < 1000; ++i) {
    opened += "1 [ | ";
    // `opened` already ends with a separator, so the first "end" goes without one.
    closed += i == 0 ? "end" : " | end";
  }
  Status status;
  // Exactly 1000 levels is still accepted; the limit is inclusive.
  EXPECT_EQ(readAll(nested(1000), &status), opened + closed);
  EXPECT_TRUE(status.ok()) << status.error().text;

  readAll("a:\n  " + nested(100000), &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "yaml: line 2: nested deeper than 1000 levels");
}

}  // namespace
}  // namespace hostprep
