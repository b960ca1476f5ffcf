#include "config/yaml_decoder.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/ascii.h"
#include "common/quote.h"
#include "config/yaml_tags.h"

namespace hostprep {
namespace {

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
      int digit = isAsciiDigit(c) ? c - '0' : asciiLower(c) - 'a' + 10;
      value = value * base + digit;
    }
    return value;
  }
  // The text matched the core schema's forms, which strtod reads the same way (the program
  // never changes the C locale, so the decimal point is '.'). Overflow gives an infinity.
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// The keys of one mapping met so far, with the line of each. Nearly every mapping holds a few
// keys (an override entry two, a section its lists), and a configuration may hold a hundred
// thousand override entries: those few are looked through in place, without allocating. A
// mapping that holds more goes on in a hash map, so that a long one stays linear.
class KeysSeen {
 public:
  // The line where `key` was met before, or nullopt when it is new, then kept with `line`.
  std::optional<int> firstLine(const std::string& key, int line) {
    if (many_.empty()) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (few_[i].first == key) return few_[i].second;
      }
      if (count_ < few_.size()) {
        few_[count_++] = {key, line};
        return std::nullopt;
      }
      for (auto& [name, at] : few_) many_.emplace(std::move(name), at);
    }
    auto [first, inserted] = many_.emplace(key, line);
    if (inserted) return std::nullopt;
    return first->second;
  }

 private:
  std::array<std::pair<std::string, int>, 8> few_;
  std::size_t count_ = 0;
  std::unordered_map<std::string, int> many_;  // all of them, once they are more than few_ holds
};

std::string shownValue(std::string_view value) {
  if (value.size() <= 10) return std::string(value);
  return std::string(value.substr(0, 7)) + "...";
}

}  // namespace

YamlDecoder::YamlDecoder(std::string_view bytes) : reader_(bytes) {}

const YamlEvent* YamlDecoder::take() {
  const YamlEvent* node = nullptr;
  switch (pending_) {
    case Pending::kUnread:
      node = &reader_.next();
      break;
    case Pending::kRead:
      node = pending_node_;
      break;
    case Pending::kNone:
      // The value was taken already: a second call has nothing left to read.
      return nullptr;
  }
  pending_ = Pending::kNone;
  return endsCollection(*node) ? nullptr : node;
}

const YamlEvent* YamlDecoder::nextChild() {
  const YamlEvent& node = reader_.next();
  return endsCollection(node) ? nullptr : &node;
}

void YamlDecoder::passOver() {
  if (const YamlEvent* node = take()) reader_.skip(*node);
}

bool YamlDecoder::mapping(std::string_view type_name,
                          CallbackRef<void(std::string_view key)> field) {
  const YamlEvent* node = take();
  if (node == nullptr || isNullNode(*node)) return false;
  if (node->kind != YamlEventKind::kMappingStart) {
    typeError(*node, type_name);
    return false;
  }
  // A repeated key voids the whole mapping, which is known only at its end: what its values
  // reported by then is taken back, and the repetitions stand in their place.
  const size_t first_message = messages_.size();
  std::vector<std::string> repetitions;
  KeysSeen first_lines;
  while (const YamlEvent* key = nextChild()) {
    std::string name;
    if (key->kind == YamlEventKind::kScalar) {
      name = key->value;
      if (std::optional<int> first = first_lines.firstLine(name, key->line)) {
        repetitions.push_back("line " + std::to_string(key->line) + ": mapping key " +
                              quoteText(name) + " already defined at line " +
                              std::to_string(*first));
      }
    } else {
      reader_.skip(*key);
    }
    pending_ = Pending::kUnread;
    if (repetitions.empty()) field(name);
    passOver();
  }
  if (!repetitions.empty()) {
    messages_.resize(first_message);
    messages_.insert(messages_.end(), std::make_move_iterator(repetitions.begin()),
                     std::make_move_iterator(repetitions.end()));
  }
  return true;
}

void YamlDecoder::sequence(std::string_view type_name, CallbackRef<void()> item) {
  const YamlEvent* node = take();
  if (node == nullptr || isNullNode(*node)) return;
  if (node->kind != YamlEventKind::kSequenceStart) {
    typeError(*node, type_name);
    return;
  }
  while (const YamlEvent* each = nextChild()) {
    if (isNullNode(*each)) continue;
    pending_node_ = each;
    pending_ = Pending::kRead;
    item();
    passOver();
  }
}

void YamlDecoder::text(std::string& out, int* line) {
  const YamlEvent* node = take();
  if (node == nullptr || isNullNode(*node)) return;
  if (node->kind != YamlEventKind::kScalar) {
    typeError(*node, "text");
    return;
  }
  out = node->value;
  if (line != nullptr) *line = node->line;
}

void YamlDecoder::number(double& out) {
  const YamlEvent* node = take();
  if (node == nullptr || isNullNode(*node)) return;
  std::string tag = shortTag(*node);
  // An explicit !!int or !!float still needs a value of that form.
  ScalarTag form = resolvePlainScalar(node->value);
  if (node->kind != YamlEventKind::kScalar || (tag != "!!int" && tag != "!!float") ||
      (form != ScalarTag::kInt && form != ScalarTag::kFloat)) {
    typeError(*node, "float");
    return;
  }
  out = numberValue(node->value);
}

void YamlDecoder::flag(bool& out) {
  const YamlEvent* node = take();
  if (node == nullptr || isNullNode(*node)) return;
  std::optional<bool> word;
  if (node->kind == YamlEventKind::kScalar) word = parseBoolWord(node->value);
  std::string tag = shortTag(*node);
  // true and false are booleans only when they resolve as such: quoted, they are text. The
  // older words y/n/yes/no/on/off are text to the core schema in any form, and are taken
  // either way.
  bool core_word = resolvePlainScalar(node->value) == ScalarTag::kBool;
  bool accepted = word && (tag == "!!bool" || (tag == "!!str" && !core_word));
  if (!accepted) {
    typeError(*node, "bool");
    return;
  }
  out = *word;
}

void YamlDecoder::word(std::span<const std::string_view> words, std::size_t& out,
                       std::string_view type_name) {
  const YamlEvent* node = take();
  if (node == nullptr || isNullNode(*node)) return;
  if (node->kind == YamlEventKind::kScalar) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (node->value == words[i]) {
        out = i;
        return;
      }
    }
  }
  typeError(*node, type_name);
}

void YamlDecoder::textList(std::vector<std::string>& out, std::vector<int>* lines) {
  sequence("list of text", [&] {
    const YamlEvent* item = take();
    if (item == nullptr) return;
    if (item->kind != YamlEventKind::kScalar) {
      typeError(*item, "text");
      return;
    }
    out.emplace_back(item->value);
    if (lines != nullptr) lines->push_back(item->line);
  });
}

void YamlDecoder::typeError(const YamlEvent& node, std::string_view type_name) {
  std::string message =
      "line " + std::to_string(node.line) + ": cannot unmarshal " + shortTag(node);
  if (node.kind == YamlEventKind::kScalar) message += " `" + shownValue(node.value) + "`";
  message += " into ";
  message += type_name;
  messages_.push_back(std::move(message));
  reader_.skip(node);
}

Status YamlDecoder::finish() {
  passOver();
  if (Status status = reader_.finish(); !status) return status;
  if (messages_.empty()) return {};
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& message : messages_) text += "\n  " + message;
  return Error{std::move(text)};
}

}  // namespace hostprep
