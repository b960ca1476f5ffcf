#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/yaml_reader.h"

namespace hostprep {
namespace {

const YamlNode& valueOf(const YamlNode& mapping, std::string_view key) {
  for (const auto& [k, v] : mapping.entries()) {
    if (k->value() == key) return *v;
  }
  ADD_FAILURE() << "no key " << key;
  return mapping;
}

TEST(ReaderParseTest, KeepsKindStyleTagAndLineOfEveryNode) {
  Result<YamlDocument> document = parseYamlDocument(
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
      "empty:\n");
  ASSERT_TRUE(document.ok()) << document.error().text;
  const YamlNode* root = document->root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->kind, YamlKind::kMapping);
  ASSERT_EQ(root->entries().size(), 10u);
  EXPECT_EQ(root->line, 2);

  static const struct {
    std::string_view key;
    YamlKind kind;
    bool plain;
    std::string_view value;
    std::string_view tag;
    int line;
  } kCases[] = {
      {"plain", YamlKind::kScalar, true, "fcos", "", 2},
      {"single", YamlKind::kScalar, false, "a b", "", 3},
      {"double", YamlKind::kScalar, false, "1.0", "", 4},
      {"literal", YamlKind::kScalar, false, "one\ntwo\n", "", 5},
      {"folded", YamlKind::kScalar, false, "x y\n", "", 8},
      {"flow", YamlKind::kMapping, false, "", "", 11},
      {"block", YamlKind::kSequence, false, "", "", 14},
      {"core", YamlKind::kScalar, true, "5", "tag:yaml.org,2002:str", 15},
      {"local", YamlKind::kScalar, true, "x", "!mine", 16},
      {"empty", YamlKind::kScalar, true, "", "", 17},
  };
  for (const auto& c : kCases) {
    const YamlNode& node = valueOf(*root, c.key);
    EXPECT_EQ(node.kind, c.kind) << c.key;
    EXPECT_EQ(node.value(), c.value) << c.key;
    EXPECT_EQ(node.tag, c.tag) << c.key;
    EXPECT_EQ(node.line, c.line) << c.key;
    if (c.kind == YamlKind::kScalar) {
      EXPECT_EQ(node.plain, c.plain) << c.key;
    }
  }

  const YamlNode& flow = valueOf(*root, "flow");
  const YamlNode& list = valueOf(flow, "k");
  ASSERT_EQ(list.items().size(), 2u);
  EXPECT_EQ(list.items()[0]->value(), "1");
  EXPECT_EQ(list.items()[1]->value(), "two");
  const YamlNode& block = valueOf(*root, "block");
  ASSERT_EQ(block.items().size(), 1u);
  EXPECT_EQ(block.items()[0]->value(), "item");
}

TEST(ReaderParseTest, AliasIsTheAnchoredNodeItself) {
  Result<YamlDocument> document = parseYamlDocument(
      "base: &names [a, b]\n"
      "copy: *names\n"
      "again: &names c\n"
      "late: *names\n");
  ASSERT_TRUE(document.ok()) << document.error().text;
  const YamlNode& root = *document->root();
  EXPECT_EQ(&valueOf(root, "copy"), &valueOf(root, "base"));
  // A redefined anchor names the newer node from there on.
  EXPECT_EQ(&valueOf(root, "late"), &valueOf(root, "again"));
  EXPECT_EQ(document->nodeCount(), 9u);
}

TEST(ReaderParseTest, RejectsAliasesToUnknownAnchors) {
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
    Result<YamlDocument> document = parseYamlDocument(c.input);
    ASSERT_FALSE(document.ok()) << c.input;
    EXPECT_EQ(document.error().text, c.error) << c.input;
  }
}

TEST(ReaderParseTest, DocumentsWithoutContentHaveNoRoot) {
  for (std::string_view input : {"", "\n\n  \n", "# only a comment\n\n# and another", "---\n",
                                 "--- # marker\n...\n", "~\n", "null"}) {
    Result<YamlDocument> document = parseYamlDocument(input);
    ASSERT_TRUE(document.ok()) << "input: " << input << " error: " << document.error().text;
    EXPECT_EQ(document->root(), nullptr) << "input: " << input;
  }
}

TEST(ReaderParseTest, ReadsTheFirstDocumentOnly) {
  for (std::string_view input :
       {"a: 1\n---\nb: 2\n", "a: 1\n...\n]]] not yaml [[[\n", "--- {a: 1}\n--- [unclosed\n"}) {
    Result<YamlDocument> document = parseYamlDocument(input);
    ASSERT_TRUE(document.ok()) << "input: " << input << " error: " << document.error().text;
    ASSERT_NE(document->root(), nullptr);
    ASSERT_EQ(document->root()->entries().size(), 1u) << input;
    EXPECT_EQ(document->root()->entries()[0].first->value(), "a") << input;
  }
}

TEST(ReaderParseTest, ReportsSyntaxErrorsWithTheLineWhereTheParserStopped) {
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
    Result<YamlDocument> document = parseYamlDocument(c.input);
    ASSERT_FALSE(document.ok()) << c.input;
    EXPECT_EQ(document.error().text, c.error) << c.input;
  }
}

TEST(ReaderParseTest, BoundsTheNestingDepth) {
  auto nested = [](int depth) { return std::string(depth, '[') + "\n" + std::string(depth, ']'); };
  Result<YamlDocument> deepest = parseYamlDocument(nested(1000));
  ASSERT_TRUE(deepest.ok()) << deepest.error().text;
  EXPECT_EQ(deepest->nodeCount(), 1000u);

  Result<YamlDocument> too_deep = parseYamlDocument("a:\n  " + nested(100000));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().text, "yaml: line 2: nested deeper than 1000 levels");
}

}  // namespace
}  // namespace hostprep
