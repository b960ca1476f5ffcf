#ifndef HOSTPREP_CHECKS_URL_H_
#define HOSTPREP_CHECKS_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace hostprep {

// An http or https address in the plain form that hostprep reads by itself.
struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the scheme's default when the address names none
  bool port_given = false;
  std::string target;  // path and query as written, "/" for an empty path; never the fragment
};

// `url` split into its parts when it has the plain form: scheme http or https, a host name, a
// dotted IPv4 address or a bracketed IPv6 address, an optional decimal port, then a path and a
// query of URL characters without "." or ".." segments. Anything else (credentials, spaces,
// other spellings of addresses and ports, relative forms) is nullopt, and is left to libcurl's
// parser, so that such an address means the same to the probe whichever client sends it.
std::optional<UrlParts> parsePlainUrl(std::string_view url);

// The value of a Host header for `url`: the host, bracketed when IPv6, with ":port" unless
// the port is the scheme's default.
std::string hostHeader(const UrlParts& url);

// `url` written back as an absolute address (without the default port).
std::string formatUrl(const UrlParts& url);

// The address that a redirect's `location` names, seen from `base`, when both are plain: an
// absolute plain address, or an absolute path on the same site. nullopt for every other form,
// which is left to libcurl.
std::optional<UrlParts> resolvePlainLocation(const UrlParts& base, std::string_view location);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_URL_H_
