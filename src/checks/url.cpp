#include "checks/url.h"

#include <arpa/inet.h>

#include <algorithm>

#include "checks/ascii.h"

namespace hostprep {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Unreserved and sub-delimiter characters, ':', '@', '/', '?' and well-formed %-escapes: what a
// path, a query or a fragment may hold without any encoding or decoding step.
bool hasOnlyUrlCharacters(std::string_view text) {
  static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@/?";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!isAsciiLetter(c) && !isAsciiDigit(c) && kMarks.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// libcurl removes dot segments from a path before sending it; a path that has none is sent as
// written by either client.
bool hasDotSegment(std::string_view path) {
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/' that starts each segment
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return false;
}

bool isPlainHostName(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  // A last label that starts with a digit makes an IPv4 address to libcurl, which also reads
  // short, octal and hexadecimal forms; only the dotted decimal form is read here.
  const std::string_view last_label = host.substr(host.rfind('.') + 1);
  if (isAsciiDigit(last_label.front())) {
    const std::string terminated(host);
    unsigned char bytes[4];
    return inet_pton(AF_INET, terminated.c_str(), bytes) == 1;
  }
  return true;
}

bool isIpv6Address(std::string_view host) {
  if (host.empty() ||
      host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
    return false;
  }
  const std::string terminated(host);
  unsigned char bytes[16];
  return inet_pton(AF_INET6, terminated.c_str(), bytes) == 1;
}

// ":port" after the host, or nothing; a port is decimal without leading zeros, 1 to 65535.
bool readPort(std::string_view text, UrlParts& url) {
  if (text.empty()) {
    url.port = defaultPort(url.scheme);
    return true;
  }
  if (text.front() != ':') return false;
  // A port with a leading zero (port 0 included) is left to libcurl.
  const std::string_view digits = text.substr(1);
  const auto port = digits.starts_with('0') ? std::nullopt : parseDecimal(digits, 65535);
  if (!port) return false;
  url.port = *port;
  url.port_given = true;
  return true;
}

}  // namespace

std::optional<UrlParts> parsePlainUrl(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = asciiLowerCase(url.substr(0, separator));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;

  std::string_view rest = url.substr(separator + 3);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view after_host;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || !isIpv6Address(authority.substr(1, close - 1))) {
      return std::nullopt;
    }
    parts.host = asciiLowerCase(authority.substr(1, close - 1));
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = std::min(authority.find(':'), authority.size());
    if (!isPlainHostName(authority.substr(0, colon))) return std::nullopt;
    parts.host = asciiLowerCase(authority.substr(0, colon));
    after_host = authority.substr(colon);
  }
  if (!readPort(after_host, parts)) return std::nullopt;

  std::string_view target = rest.substr(authority_end);
  const auto hash = target.find('#');
  if (hash != std::string_view::npos) {
    if (!hasOnlyUrlCharacters(target.substr(hash + 1))) return std::nullopt;
    target = target.substr(0, hash);
  }
  if (!hasOnlyUrlCharacters(target) || hasDotSegment(target.substr(0, target.find('?')))) {
    return std::nullopt;
  }
  if (target.empty() || target.front() != '/') parts.target += '/';
  parts.target += target;
  return parts;
}

std::string hostHeader(const UrlParts& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  std::string header;
  if (ipv6) header += '[';
  header += url.host;
  if (ipv6) header += ']';
  if (url.port != defaultPort(url.scheme)) {
    header += ':';
    header += std::to_string(url.port);
  }
  return header;
}

std::string formatUrl(const UrlParts& url) {
  std::string text = url.scheme;
  text += "://";
  text += hostHeader(url);
  text += url.target;
  return text;
}

std::optional<UrlParts> resolvePlainLocation(const UrlParts& base, std::string_view location) {
  if (auto absolute = parsePlainUrl(location)) return absolute;
  if (location.empty() || location.front() != '/' || location.starts_with("//")) {
    return std::nullopt;
  }
  std::string combined = base.scheme;
  combined += "://";
  combined += hostHeader(base);
  combined += location;
  return parsePlainUrl(combined);
}

}  // namespace hostprep
