#ifndef HOSTPREP_CHECKS_CONNECTIVITY_H_
#define HOSTPREP_CHECKS_CONNECTIVITY_H_

#include <chrono>
#include <string>

#include "common/probe_address.h"
#include "common/result.h"

namespace hostprep {

// The whole probe, redirects included, gives up after this long.
inline constexpr std::chrono::seconds kConnectivityTimeout{60};

// How one probe runs; the defaults are those of checkInternetConnectivity.
struct ProbeSettings {
  std::chrono::milliseconds overall = kConnectivityTimeout;  // the whole probe, redirects included
  std::chrono::milliseconds connect = std::chrono::seconds(30);  // name lookup and TCP connect
  std::chrono::milliseconds tls_handshake = std::chrono::seconds(10);  // per HTTPS connection
};

// One GET of `url`, following at most 10 requests in all, proxies from the environment;
// succeeds exactly when the last answer has status 200. The body is never read. The error says
// why the probe failed: libcurl's description of a failed request, or the last answer's status.
Status probeUrl(const std::string& url, std::chrono::milliseconds overall_limit);
Status probeUrl(const std::string& url, const ProbeSettings& settings);

// probeUrl(url, kConnectivityTimeout).
Status checkInternetConnectivity(const std::string& url = kConnectivityUrl);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CONNECTIVITY_H_
