#ifndef HOSTPREP_CHECKS_CONNECTIVITY_H_
#define HOSTPREP_CHECKS_CONNECTIVITY_H_

#include <chrono>
#include <functional>
#include <string>

namespace hostprep {

// The fixed address that the probe asks for.
extern const char* const kConnectivityUrl;

// The whole probe, redirects included, gives up after this long.
inline constexpr std::chrono::seconds kConnectivityTimeout{60};

// The limits of one probe; the defaults are those of checkInternetConnectivity.
struct ProbeLimits {
  std::chrono::milliseconds overall = kConnectivityTimeout;  // the whole probe, redirects included
  std::chrono::milliseconds connect = std::chrono::seconds(30);  // name lookup and TCP connect
  std::chrono::milliseconds tls_handshake = std::chrono::seconds(10);  // per HTTPS connection
};

// One GET of `url`, following at most 10 requests in all, proxies from the environment;
// true exactly when the last answer has status 200. The body is never read.
bool probeUrl(const std::string& url, std::chrono::milliseconds overall_limit);
bool probeUrl(const std::string& url, const ProbeLimits& limits);

// Gives the value of an environment variable, nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy for a request to `url`, "" for a direct connection. http URLs use HTTP_PROXY, else
// http_proxy; https URLs HTTPS_PROXY, else https_proxy (an empty variable counts as unset);
// other schemes none. NO_PROXY, else no_proxy, lists the exceptions, separated by commas: "*"
// for all, a domain with or without a leading dot for itself and its subdomains, an IP address
// or CIDR block for addresses, each optionally with ":port". "localhost" and loopback addresses
// are always reached directly. A proxy given without a scheme gets "http://".
std::string proxyForUrl(const std::string& url, const EnvironmentLookup& lookup);

// probeUrl(kConnectivityUrl, kConnectivityTimeout).
bool checkInternetConnectivity();

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CONNECTIVITY_H_
