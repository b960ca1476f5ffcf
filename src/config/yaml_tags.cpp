#include "config/yaml_tags.h"

#include <cstddef>
#include <initializer_list>

#include "common/ascii.h"

namespace hostprep {
namespace {

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text; each match step consumes only when it succeeds.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool accept(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool acceptAny(std::string_view chars) {
    if (atEnd() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }
  // Between `min` and `max` characters for which `pred` holds; false (and nothing consumed)
  // when there are fewer than `min`.
  template <typename Pred>
  bool run(Pred pred, size_t min, size_t max) {
    size_t n = 0;
    while (n < max && pos_ + n < text_.size() && pred(text_[pos_ + n])) ++n;
    if (n < min) return false;
    pos_ += n;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

constexpr size_t kUnbounded = static_cast<size_t>(-1);

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

bool isInt(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
    Scanner s(text.substr(2));
    bool digits =
        text[1] == 'o' ? s.run(isOctalDigit, 1, kUnbounded) : s.run(isAsciiHexDigit, 1, kUnbounded);
    return digits && s.atEnd();
  }
  Scanner s(text);
  s.acceptAny("-+");
  return s.run(isAsciiDigit, 1, kUnbounded) && s.atEnd();
}

bool isFloat(std::string_view text) {
  if (isOneOf(text, {".nan", ".NaN", ".NAN"})) return true;
  std::string_view unsigned_part = text;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) unsigned_part.remove_prefix(1);
  if (isOneOf(unsigned_part, {".inf", ".Inf", ".INF"})) return true;

  Scanner s(unsigned_part);
  if (s.accept('.')) {
    if (!s.run(isAsciiDigit, 1, kUnbounded)) return false;
  } else {
    if (!s.run(isAsciiDigit, 1, kUnbounded)) return false;
    if (s.accept('.')) s.run(isAsciiDigit, 0, kUnbounded);
  }
  if (s.acceptAny("eE")) {
    s.acceptAny("-+");
    if (!s.run(isAsciiDigit, 1, kUnbounded)) return false;
  }
  return s.atEnd();
}

// The timestamp type's two forms: a bare date (yyyy-mm-dd), or a date and time
// (yyyy-m[m]-d[d], T/t or blanks, h[h]:mm:ss, optional fraction, optional zone). Only the
// shape is checked, not the calendar: a reader that takes an impossible date as text is no
// worse off, and the writer, which quotes whatever reads as a timestamp, stays on the safe side.
bool isTimestamp(std::string_view text) {
  Scanner date(text);
  if (date.run(isAsciiDigit, 4, 4) && date.accept('-') && date.run(isAsciiDigit, 2, 2) &&
      date.accept('-') && date.run(isAsciiDigit, 2, 2) && date.atEnd()) {
    return true;
  }

  Scanner s(text);
  if (!(s.run(isAsciiDigit, 4, 4) && s.accept('-') && s.run(isAsciiDigit, 1, 2) && s.accept('-') &&
        s.run(isAsciiDigit, 1, 2))) {
    return false;
  }
  if (!s.acceptAny("Tt") && !s.run(isBlank, 1, kUnbounded)) return false;
  if (!(s.run(isAsciiDigit, 1, 2) && s.accept(':') && s.run(isAsciiDigit, 2, 2) && s.accept(':') &&
        s.run(isAsciiDigit, 2, 2))) {
    return false;
  }
  if (s.accept('.')) s.run(isAsciiDigit, 0, kUnbounded);
  if (s.atEnd()) return true;
  s.run(isBlank, 0, kUnbounded);
  if (s.accept('Z')) return s.atEnd();
  if (!s.acceptAny("-+") || !s.run(isAsciiDigit, 1, 2)) return false;
  if (s.accept(':') && !s.run(isAsciiDigit, 2, 2)) return false;
  return s.atEnd();
}

}  // namespace

bool isNullWord(std::string_view text) { return isOneOf(text, {"", "~", "null", "Null", "NULL"}); }

ScalarTag resolvePlainScalar(std::string_view text) {
  if (isNullWord(text)) return ScalarTag::kNull;
  if (isOneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) return ScalarTag::kBool;
  if (isInt(text)) return ScalarTag::kInt;
  if (isFloat(text)) return ScalarTag::kFloat;
  if (isTimestamp(text)) return ScalarTag::kTimestamp;
  return ScalarTag::kStr;
}

std::string_view shortTagName(ScalarTag tag) {
  switch (tag) {
    case ScalarTag::kNull:
      return "!!null";
    case ScalarTag::kBool:
      return "!!bool";
    case ScalarTag::kInt:
      return "!!int";
    case ScalarTag::kFloat:
      return "!!float";
    case ScalarTag::kTimestamp:
      return "!!timestamp";
    case ScalarTag::kStr:
      break;
  }
  return "!!str";
}

std::optional<bool> parseBoolWord(std::string_view text) {
  if (isOneOf(text, {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
    return true;
  }
  if (isOneOf(text, {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

}  // namespace hostprep
