#ifndef HOSTPREP_CHECKS_PROXY_H_
#define HOSTPREP_CHECKS_PROXY_H_

#include <functional>
#include <string>

namespace hostprep {

// Gives the value of an environment variable, nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy for a request to `url`, "" for a direct connection. http URLs use HTTP_PROXY, else
// http_proxy; https URLs HTTPS_PROXY, else https_proxy (an empty variable counts as unset);
// other schemes none. NO_PROXY, else no_proxy, lists the exceptions, separated by commas: "*"
// for all, a domain with or without a leading dot for itself and its subdomains, an IP address
// or CIDR block for addresses, each optionally with ":port". "localhost" and loopback addresses
// are always reached directly. A proxy given without a scheme gets "http://".
std::string proxyForUrl(const std::string& url, const EnvironmentLookup& lookup);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_PROXY_H_
