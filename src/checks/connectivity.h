#ifndef HOSTPREP_CHECKS_CONNECTIVITY_H_
#define HOSTPREP_CHECKS_CONNECTIVITY_H_

#include <chrono>
#include <string>

namespace hostprep {

// The fixed address that the probe asks for.
extern const char* const kConnectivityUrl;

// The whole probe, redirects included, gives up after this long.
inline constexpr std::chrono::seconds kConnectivityTimeout{60};

// One GET of `url`, following at most 10 requests in all, proxies from the environment;
// true exactly when the last answer has status 200. The body is never read.
bool probeUrl(const std::string& url, std::chrono::milliseconds overall_limit);

// probeUrl(kConnectivityUrl, kConnectivityTimeout).
bool checkInternetConnectivity();

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CONNECTIVITY_H_
