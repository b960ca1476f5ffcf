#ifndef HOSTPREP_CHECKS_CURL_HTTP_H_
#define HOSTPREP_CHECKS_CURL_HTTP_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace hostprep {

// libcurl sends every request of the probe, one hop at a time; the redirect loop, the proxy
// choice and the overall limit stay with the probe, so that they do not depend on libcurl's
// version or on rules of its own for the environment.

// What the proxy choice needs to know of an address, as libcurl's parser reads it.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the scheme's default when the address names none
};

// What the probe learns from one answer: its status and where a redirect points.
struct AnswerHead {
  int status = 0;
  std::string location;  // the first Location header's value as written, blanks trimmed
};

// Scheme, host and port of `url`; nullopt when libcurl refuses the address.
std::optional<UrlParts> curlSplitUrl(const std::string& url);

// `location` resolved against `base` the way libcurl resolves redirects; "" when it cannot be.
std::string curlResolveLocation(const std::string& base, const std::string& location);

// Why `url` cannot be the probe's address, or "" when it can be: it begins with http:// or
// https:// (in any case) and a host, holds no blank and no control character (a line break in
// it would forge a log line), and libcurl reads it, so that what passes is what a request asks
// for.
std::string probeAddressFault(const std::string& url);

// `url` with its password replaced by "***" ("http://user:***@host/"), as libcurl writes the
// address back, for logs and reports; `url` as given when it carries no password or libcurl
// cannot read it.
std::string addressWithoutPassword(const std::string& url);

// `text`, a message that may echo `url` (libcurl's own among them), with the user and password
// of `url`, as written and as decoded, replaced by the user and "***".
std::string textWithoutPassword(std::string text, const std::string& url);

// One GET of `url` (http or https) through `proxy` ("" for none), which is taken as given:
// libcurl reads no proxy variable itself. Name lookup and TCP connect must end within
// `connect_limit`, a TLS handshake within `tls_limit` after that, and the answer's head within
// `time_left`. The body is never read. On failure, libcurl's description of it.
Result<AnswerHead> curlGet(const std::string& url, const std::string& proxy,
                           std::chrono::milliseconds time_left,
                           std::chrono::milliseconds connect_limit,
                           std::chrono::milliseconds tls_limit);

// A whole answer: its status and its body.
struct Answer {
  int status = 0;
  std::string body;
};

// One POST of `body` to `url` (http or https) with `headers` ("Name: value"), through `proxy`
// ("" for none) as curlGet takes it. Redirects are never followed: a 3xx is the answer. The
// whole exchange ends within `time_left`, name lookup and connect (TLS included) within
// `connect_limit`. An answer body longer than `body_limit` bytes fails the request rather than
// being cut: a cut JSON document would be read as another. On failure, libcurl's description.
Result<Answer> curlPost(const std::string& url, const std::string& proxy,
                        const std::vector<std::string>& headers, const std::string& body,
                        std::chrono::milliseconds time_left,
                        std::chrono::milliseconds connect_limit, std::size_t body_limit);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CURL_HTTP_H_
