#include "common/system_error.h"

#include <cctype>
#include <cstring>

namespace hostprep {

std::string errnoText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error pathError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(code);
  return Error{std::move(text), code};
}

}  // namespace hostprep
