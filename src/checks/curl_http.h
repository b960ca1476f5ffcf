#ifndef HOSTPREP_CHECKS_CURL_HTTP_H_
#define HOSTPREP_CHECKS_CURL_HTTP_H_

#include <chrono>
#include <optional>
#include <string>

#include "checks/answer_head.h"
#include "checks/url.h"

namespace hostprep {

// libcurl serves the requests that hostprep does not send by itself: HTTPS, proxies other than
// plain HTTP ones, and addresses not in the plain form. It and what it pulls in (TLS, HTTP/2,
// LDAP, Kerberos and more) are most of what starting hostprep would cost, so it is loaded on
// the first call below, never before.

// Whether libcurl could be loaded and set up; false makes every call below fail.
bool curlAvailable();

// Scheme (lower case), host (lower case, IPv6 without brackets) and port (the scheme's default
// when none is named) of `url`, as libcurl's parser reads it; `target` is left empty. nullopt
// when libcurl refuses the address or cannot be loaded.
std::optional<UrlParts> curlSplitUrl(const std::string& url);

// `location` resolved against `base` the way libcurl resolves redirects; "" when it cannot be.
std::string curlResolveLocation(const std::string& base, const std::string& location);

// One GET of `url` (http or https) through libcurl, through `proxy` ("" for none), which is
// taken as given: libcurl reads no proxy variable itself. Name lookup and TCP connect must end
// within `connect_limit`, a TLS handshake within `tls_limit` after that, and the answer's head
// within `time_left`. The body is never read. nullopt on every failure.
std::optional<AnswerHead> curlGet(const std::string& url, const std::string& proxy,
                                  std::chrono::milliseconds time_left,
                                  std::chrono::milliseconds connect_limit,
                                  std::chrono::milliseconds tls_limit);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CURL_HTTP_H_
