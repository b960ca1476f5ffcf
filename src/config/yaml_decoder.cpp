#include "config/yaml_decoder.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>

#include "common/quote.h"
#include "config/yaml_tags.h"

namespace hostprep {
namespace {

// Aliases are shared, not copied, so the tree itself stays as small as the text; but a walk
// through aliases of aliases can still visit a node exponentially often. Every node is visited
// about twice at most (as a value and as part of its parent), so the walk stops only when it
// has gone this far beyond that.
constexpr size_t kAliasAllowance = 1'000'000;

// What a plain integer or floating-point scalar stands for. Integers beyond 64 bits are
// accumulated as doubles, which is all the number field can hold anyway.
double numberValue(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  bool negative = !text.empty() && text[0] == '-';
  std::string_view unsigned_part = text;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) unsigned_part.remove_prefix(1);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
    double base = text[1] == 'o' ? 8 : 16;
    double value = 0;
    for (char c : text.substr(2)) {
      int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * base + digit;
    }
    return value;
  }
  // The text matched the core schema's forms, which strtod reads the same way (the program
  // never changes the C locale, so the decimal point is '.'). Overflow gives an infinity.
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::string shownValue(std::string_view value) {
  if (value.size() <= 10) return std::string(value);
  return std::string(value.substr(0, 7)) + "...";
}

}  // namespace

YamlDecoder::YamlDecoder(const YamlDocument& document)
    : visit_limit_(2 * document.nodeCount() + kAliasAllowance) {}

bool YamlDecoder::visit() {
  if (exhausted_) return false;
  if (++visits_ > visit_limit_) exhausted_ = true;
  return !exhausted_;
}

void YamlDecoder::mapping(
    const YamlNode& node, std::string_view type_name,
    const std::function<void(std::string_view key, const YamlNode& value)>& field) {
  if (!visit() || isNullNode(node)) return;
  if (node.kind != YamlKind::kMapping) {
    typeError(node, type_name);
    return;
  }
  std::unordered_map<std::string_view, int> first_lines;
  bool repeated = false;
  for (const auto& [key, value] : node.entries()) {
    if (!visit()) return;
    if (key->kind != YamlKind::kScalar) continue;
    auto [first, inserted] = first_lines.emplace(key->value(), key->line);
    if (!inserted) {
      messages_.push_back("line " + std::to_string(key->line) + ": mapping key " +
                          quoteText(key->value()) + " already defined at line " +
                          std::to_string(first->second));
      repeated = true;
    }
  }
  if (repeated) return;
  for (const auto& [key, value] : node.entries()) {
    field(key->kind == YamlKind::kScalar ? std::string_view(key->value()) : std::string_view(),
          *value);
  }
}

void YamlDecoder::sequence(const YamlNode& node, std::string_view type_name,
                           const std::function<void(const YamlNode& item)>& item) {
  if (!visit() || isNullNode(node)) return;
  if (node.kind != YamlKind::kSequence) {
    typeError(node, type_name);
    return;
  }
  for (const YamlNode* each : node.items()) {
    if (!visit()) return;
    if (!isNullNode(*each)) item(*each);
  }
}

void YamlDecoder::text(const YamlNode& node, std::string& out) {
  if (!visit() || isNullNode(node)) return;
  if (node.kind != YamlKind::kScalar) {
    typeError(node, "text");
    return;
  }
  out = node.value();
}

void YamlDecoder::number(const YamlNode& node, double& out) {
  if (!visit() || isNullNode(node)) return;
  std::string tag = shortTag(node);
  // An explicit !!int or !!float still needs a value of that form.
  ScalarTag form = resolvePlainScalar(node.value());
  if (node.kind != YamlKind::kScalar || (tag != "!!int" && tag != "!!float") ||
      (form != ScalarTag::kInt && form != ScalarTag::kFloat)) {
    typeError(node, "float");
    return;
  }
  out = numberValue(node.value());
}

void YamlDecoder::flag(const YamlNode& node, bool& out) {
  if (!visit() || isNullNode(node)) return;
  std::optional<bool> word;
  if (node.kind == YamlKind::kScalar) word = parseBoolWord(node.value());
  std::string tag = shortTag(node);
  // true and false are booleans only when they resolve as such: quoted, they are text. The
  // older words y/n/yes/no/on/off are text to the core schema in any form, and are taken
  // either way.
  bool core_word = resolvePlainScalar(node.value()) == ScalarTag::kBool;
  bool accepted = word && (tag == "!!bool" || (tag == "!!str" && !core_word));
  if (!accepted) {
    typeError(node, "bool");
    return;
  }
  out = *word;
}

void YamlDecoder::textList(const YamlNode& node, std::vector<std::string>& out) {
  // Room for every item at once: growing by doubling would leave up to half of it unused.
  if (node.kind == YamlKind::kSequence) out.reserve(out.size() + node.items().size());
  sequence(node, "list of text", [&](const YamlNode& item) {
    std::string value;
    if (item.kind != YamlKind::kScalar) {
      typeError(item, "text");
      return;
    }
    text(item, value);
    out.push_back(std::move(value));
  });
}

void YamlDecoder::typeError(const YamlNode& node, std::string_view type_name) {
  std::string message =
      "line " + std::to_string(node.line) + ": cannot unmarshal " + shortTag(node);
  if (node.kind == YamlKind::kScalar) message += " `" + shownValue(node.value()) + "`";
  message += " into ";
  message += type_name;
  messages_.push_back(std::move(message));
}

Status YamlDecoder::finish() const {
  if (exhausted_) return Error{"yaml: document grows too large through its aliases"};
  if (messages_.empty()) return {};
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& message : messages_) text += "\n  " + message;
  return Error{std::move(text)};
}

}  // namespace hostprep
