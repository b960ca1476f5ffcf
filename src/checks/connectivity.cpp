#include "checks/connectivity.h"

#include <cstdlib>
#include <optional>

#include "checks/answer_head.h"
#include "checks/curl_http.h"
#include "checks/plain_http.h"
#include "checks/proxy.h"
#include "checks/url.h"

namespace hostprep {

const char* const kConnectivityUrl = "http://example.com";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRequests = 10;

std::string proxyFromEnvironment(const std::string& url) {
  return proxyForUrl(url, [](const char* name) { return std::getenv(name); });
}

// The proxy that hostprep can speak to by itself: plain HTTP, with a port, without credentials
// or a path. libcurl gives a proxy without a port one of its own choosing, so that case is left
// to it as well.
std::optional<UrlParts> plainProxy(const std::string& proxy) {
  auto parts = parsePlainUrl(proxy);
  if (!parts || parts->scheme != "http" || !parts->port_given || parts->target != "/") {
    return std::nullopt;
  }
  return parts;
}

// One request, by hostprep itself when it can, else by libcurl, which is then loaded.
std::optional<AnswerHead> requestOnce(const std::string& url, Clock::time_point deadline,
                                      const ProbeSettings& settings) {
  const auto started = Clock::now();
  const std::string proxy = proxyFromEnvironment(url);
  if (settings.plain_http_by_itself) {
    const auto target = parsePlainUrl(url);
    const auto via = plainProxy(proxy);
    if (target && target->scheme == "http" && (proxy.empty() || via)) {
      return plainHttpGet(*target, via ? &*via : nullptr, started + settings.connect, deadline);
    }
  }
  if (!curlAvailable()) return std::nullopt;
  return curlGet(url, proxy, std::chrono::duration_cast<milliseconds>(deadline - started),
                 settings.connect, settings.tls_handshake);
}

std::string resolveLocation(const std::string& base, const std::string& location,
                            const ProbeSettings& settings) {
  if (settings.plain_http_by_itself) {
    if (const auto base_parts = parsePlainUrl(base)) {
      if (const auto resolved = resolvePlainLocation(*base_parts, location)) {
        return formatUrl(*resolved);
      }
    }
  }
  return curlResolveLocation(base, location);
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool probeUrl(const std::string& url, const ProbeSettings& settings) {
  const auto deadline = Clock::now() + settings.overall;
  std::string current = url;
  for (int request = 0; request < kMaxRequests; ++request) {
    if (Clock::now() >= deadline) return false;
    auto answer = requestOnce(current, deadline, settings);
    if (!answer) return false;
    if (!isFollowedRedirect(answer->status) || answer->location.empty()) {
      return answer->status == 200;
    }
    // A redirect whose target cannot be made out is the last answer, and it is not 200.
    current = resolveLocation(current, answer->location, settings);
    if (current.empty()) return false;
  }
  return false;  // the last permitted answer was again a redirect
}

bool probeUrl(const std::string& url, milliseconds overall_limit) {
  ProbeSettings settings;
  settings.overall = overall_limit;
  return probeUrl(url, settings);
}

bool checkInternetConnectivity() { return probeUrl(kConnectivityUrl, kConnectivityTimeout); }

}  // namespace hostprep
