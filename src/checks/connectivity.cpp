#include "checks/connectivity.h"

#include <cstdlib>
#include <optional>

#include "checks/curl_http.h"
#include "checks/proxy.h"

namespace hostprep {

const char* const kConnectivityUrl = "http://example.com";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRequests = 10;

std::string proxyFromEnvironment(const std::string& url) {
  return proxyForUrl(url, [](const char* name) { return std::getenv(name); });
}

// One request, through the proxy that the environment names for this address.
std::optional<AnswerHead> requestOnce(const std::string& url, Clock::time_point deadline,
                                      const ProbeSettings& settings) {
  // Rounded up: libcurl takes a time limit of 0 ms for none at all.
  const auto time_left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  if (time_left <= milliseconds::zero()) return std::nullopt;
  return curlGet(url, proxyFromEnvironment(url), time_left, settings.connect,
                 settings.tls_handshake);
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool probeUrl(const std::string& url, const ProbeSettings& settings) {
  const auto deadline = Clock::now() + settings.overall;
  std::string current = url;
  for (int request = 0; request < kMaxRequests; ++request) {
    auto answer = requestOnce(current, deadline, settings);
    if (!answer) return false;
    if (!isFollowedRedirect(answer->status) || answer->location.empty()) {
      return answer->status == 200;
    }
    // A redirect whose target cannot be made out is the last answer, and it is not 200.
    current = curlResolveLocation(current, answer->location);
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
