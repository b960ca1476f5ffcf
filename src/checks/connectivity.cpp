#include "checks/connectivity.h"

#include <cstdlib>
#include <string>

#include "checks/curl_http.h"
#include "checks/proxy.h"

namespace hostprep {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counts the first request too, so at most nine redirects are followed.
constexpr int kMaxRequests = 10;

std::string proxyFromEnvironment(const std::string& url) {
  return proxyForUrl(url, [](const char* name) { return std::getenv(name); });
}

// One request, through the proxy that the environment names for this address.
Result<AnswerHead> requestOnce(const std::string& url, Clock::time_point deadline,
                               const ProbeSettings& settings) {
  // Rounded up: libcurl takes a time limit of 0 ms for none at all.
  const auto time_left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  // With 0.4 ms left the rounding gives 1 ms and the request still goes out; at or past the
  // deadline it gives zero or less and stops here.
  if (time_left <= milliseconds::zero()) {
    return Error{"the probe's limit of " + std::to_string(settings.overall.count()) +
                 " ms ran out"};
  }
  return curlGet(url, proxyFromEnvironment(url), time_left, settings.connect,
                 settings.tls_handshake);
}

// The error is logged and reported: the address's password stays out of it, also where
// libcurl's words echo the address.
Error failure(const std::string& url, const std::string& why) {
  return Error{"GET " + addressWithoutPassword(url) + ": " + textWithoutPassword(why, url)};
}

// Other 3xx codes, such as 304, count as final answers and so fail the probe.
bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Status probeUrl(const std::string& url, const ProbeSettings& settings) {
  // Fixed once for all hops: if the first takes 45 s of 60, the next has 15 s. The connect and TLS
  // limits start afresh with each request.
  const auto deadline = Clock::now() + settings.overall;
  std::string current = url;
  for (int request = 0; request < kMaxRequests; ++request) {
    auto answer = requestOnce(current, deadline, settings);
    if (!answer) return failure(current, answer.error().text);
    if (!isFollowedRedirect(answer->status) || answer->location.empty()) {
      if (answer->status == 200) return {};
      return failure(current, "HTTP status " + std::to_string(answer->status));
    }
    // A redirect whose target cannot be made out is the last answer, and it is not 200.
    const std::string next = curlResolveLocation(current, answer->location);
    if (next.empty()) {
      return failure(current, "HTTP status " + std::to_string(answer->status) +
                                  " to a location that cannot be followed");
    }
    // Later relative locations resolve against this hop, not the original address.
    current = next;
  }
  // Names the starting address, whereas the failures above name the hop that failed.
  return failure(url, "still a redirect after " + std::to_string(kMaxRequests) + " requests");
}

// The connect and TLS limits keep their defaults; a shorter overall limit still cuts them off.
Status probeUrl(const std::string& url, milliseconds overall_limit) {
  ProbeSettings settings;
  settings.overall = overall_limit;
  return probeUrl(url, settings);
}

Status checkInternetConnectivity(const std::string& url) {
  return probeUrl(url, kConnectivityTimeout);
}

}  // namespace hostprep
