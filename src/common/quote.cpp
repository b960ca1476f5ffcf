#include "common/quote.h"

#include <cstdint>
#include <cstdio>

#include "common/ascii.h"
#include "common/utf8.h"

namespace hostprep {
namespace {

// Ranges of assigned characters outside ASCII that do not print: C1 controls, the spaces other
// than U+0020, line and paragraph separators, format characters and private use. Code points
// not yet assigned are treated as printable; telling them apart would need the full character
// database.
constexpr struct {
  char32_t first, last;
} kNonPrinting[] = {
    {0x80, 0xA0},        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
    {0x1680, 0x1680},    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the noncharacters at the end of each plane
  for (const auto& range : kNonPrinting) {
    if (c >= range.first && c <= range.last) return false;
  }
  return true;
}

void appendHex(std::string& out, const char* prefix, int digits, uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c;
    size_t length = decodeUtf8(text, c);
    if (length == 0) {
      appendHex(out, "\\x", 2, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(c)) {
          out.append(text.substr(0, length));
        } else if (c < 0x20 || c == 0x7F) {
          appendHex(out, "\\x", 2, c);
        } else if (c < 0x10000) {
          appendHex(out, "\\u", 4, c);
        } else {
          appendHex(out, "\\U", 8, c);
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string shellWord(std::string_view word) {
  // `=` makes an assignment only of a command's first word, which is always a program's name.
  constexpr std::string_view kPlain = "._/:=@+,%-";
  bool plain = !word.empty();
  for (char c : word) plain = plain && (isAsciiAlnum(c) || kPlain.find(c) != kPlain.npos);
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace hostprep
