/*
 * Decides whether a request goes direct or through a proxy, taking environment values only through
 * the caller's lookup. The URL is split once, its scheme picks the pair of variables, and then
 * either a loopback host or a matching exception cancels the proxy. Exceptions are compared with
 * the host as text or as address bits, without any name lookup, so a host name never matches an
 * address entry.
 */
#include "checks/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "checks/curl_http.h"
#include "common/ascii.h"

namespace hostprep {

namespace {

struct IpAddress {
  int family = AF_UNSPEC;
  unsigned char bytes[16] = {};
};

std::optional<IpAddress> parseIp(std::string_view text) {
  // inet_pton needs a terminated string, and `text` may be a slice from the middle of an entry.
  const std::string terminated(text);
  IpAddress address;
  if (inet_pton(AF_INET, terminated.c_str(), address.bytes) == 1) {
    address.family = AF_INET;
  } else if (inet_pton(AF_INET6, terminated.c_str(), address.bytes) == 1) {
    address.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return address;
}

int addressBits(const IpAddress& address) { return address.family == AF_INET ? 32 : 128; }

bool samePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  if (a.family != b.family) return false;
  for (int i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

bool isLoopback(const UrlParts& url) {
  if (url.host == "localhost") return true;
  auto address = parseIp(url.host);
  if (!address) return false;
  if (address->family == AF_INET) return address->bytes[0] == 127;
  static const IpAddress kIpv6Loopback = *parseIp("::1");
  return samePrefix(*address, kIpv6Loopback, 128);
}

// One NO_PROXY entry, already trimmed and lower case.
bool entryMatches(std::string_view entry, const UrlParts& url) {
  // `entry` must not be empty, since front() is read; bypassesProxy skips empty entries.
  // "[::1]:8080" splits into "::1" and "8080".
  std::string_view host = entry;
  std::optional<std::string_view> port;
  if (entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return false;
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    // More than one colon is a bare IPv6 address, which cannot carry a port.
    const auto colon = entry.find(':');
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  if (port) {
    auto number = parseDecimal(*port, 65535);
    if (!number || *number != url.port) return false;
  }

  if (const auto slash = host.find('/'); slash != std::string_view::npos) {
    auto network = parseIp(host.substr(0, slash));
    auto bits = parseDecimal(host.substr(slash + 1), 128);
    auto address = parseIp(url.host);
    return network && bits && address && *bits <= addressBits(*network) &&
           samePrefix(*network, *address, *bits);
  }
  // Comparing bytes lets "0:0:0:0:0:0:0:1" match "::1".
  if (auto entry_address = parseIp(host)) {
    auto address = parseIp(url.host);
    return address && samePrefix(*entry_address, *address, addressBits(*entry_address));
  }
  if (!host.empty() && host.front() == '.') host.remove_prefix(1);
  if (host.empty()) return false;
  // The character before the suffix must be a dot: for "badexample.com" against "example.com" it
  // is name[14 - 11 - 1], a 'd', so there is no match.
  std::string_view name = url.host;
  return name == host || (name.size() > host.size() && name.ends_with(host) &&
                          name[name.size() - host.size() - 1] == '.');
}

bool bypassesProxy(std::string_view no_proxy, const UrlParts& url) {
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    const std::string entry = asciiLowerCase(trimBlanks(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*" || entryMatches(entry, url)) return true;
  }
  return false;
}

// The result points into the lookup's own storage, so a value must stay intact while later
// variables are read.
std::string_view firstSet(const EnvironmentLookup& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

std::string proxyForUrl(const std::string& url, const EnvironmentLookup& lookup) {
  // The address as libcurl, which sends the request, reads it.
  const auto parts = curlSplitUrl(url);
  if (!parts) return "";
  std::string_view proxy;
  if (parts->scheme == "http") {
    proxy = firstSet(lookup, "HTTP_PROXY", "http_proxy");
  } else if (parts->scheme == "https") {
    proxy = firstSet(lookup, "HTTPS_PROXY", "https_proxy");
  }
  if (proxy.empty() || isLoopback(*parts) ||
      bypassesProxy(firstSet(lookup, "NO_PROXY", "no_proxy"), *parts)) {
    return "";
  }
  if (proxy.find("://") == std::string_view::npos) return "http://" + std::string(proxy);
  return std::string(proxy);
}

}  // namespace hostprep
