#include "checks/connectivity.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace hostprep {

const char* const kConnectivityUrl = "http://example.com";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int kMaxRequests = 10;

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case, IPv6 without brackets
  int port = 0;      // the scheme's default when the URL names none
};

// libcurl and what it pulls in (TLS, HTTP/2, LDAP, Kerberos and more) are most of what starting
// hostprep would cost, yet only the probe needs them. They are loaded when the probe first runs,
// so that the usage screen, a refused configuration or a run that stops on an error never pays
// for them. The declarations still come from libcurl's own header.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

std::optional<CurlApi> loadCurl() {
  // Never closed: the library stays for the rest of the run, as a linked one would.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  CurlApi api{};
  bool complete = true;
  auto bind = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
    complete = complete && entry != nullptr;
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.url, "curl_url");
  bind(api.url_set, "curl_url_set");
  bind(api.url_get, "curl_url_get");
  bind(api.url_cleanup, "curl_url_cleanup");
  bind(api.free, "curl_free");
  if (!complete || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return api;
}

// nullptr when libcurl cannot be loaded or set up, and then every probe fails.
const CurlApi* curl() {
  static const std::optional<CurlApi> api = loadCurl();
  return api ? &*api : nullptr;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl()->url_cleanup(handle); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl()->free(text); }
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lower;
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::optional<int> parseNumber(std::string_view text, int max) {
  int number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 0 || number > max) {
    return std::nullopt;
  }
  return number;
}

// Parsed with libcurl's own URL parser, so that the host and port are those it will connect to.
std::optional<UrlParts> splitUrl(const std::string& url) {
  if (curl() == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl()->url());
  if (!handle || curl()->url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl()->url_get(handle.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> text(raw);
    return std::string(text.get());
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  auto number = parseNumber(*port, 65535);
  if (!number) return std::nullopt;
  return UrlParts{lowerCase(*scheme), lowerCase(stripBrackets(*host)), *number};
}

struct IpAddress {
  int family = AF_UNSPEC;
  unsigned char bytes[16] = {};
};

std::optional<IpAddress> parseIp(std::string_view text) {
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
    auto number = parseNumber(*port, 65535);
    if (!number || *number != url.port) return false;
  }

  if (const auto slash = host.find('/'); slash != std::string_view::npos) {
    auto network = parseIp(host.substr(0, slash));
    auto bits = parseNumber(host.substr(slash + 1), 128);
    auto address = parseIp(url.host);
    return network && bits && address && *bits <= addressBits(*network) &&
           samePrefix(*network, *address, *bits);
  }
  if (auto entry_address = parseIp(host)) {
    auto address = parseIp(url.host);
    return address && samePrefix(*entry_address, *address, addressBits(*entry_address));
  }
  if (!host.empty() && host.front() == '.') host.remove_prefix(1);
  if (host.empty()) return false;
  std::string_view name = url.host;
  return name == host || (name.size() > host.size() && name.ends_with(host) &&
                          name[name.size() - host.size() - 1] == '.');
}

bool bypassesProxy(std::string_view no_proxy, const UrlParts& url) {
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    const std::string entry = lowerCase(trimBlanks(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*" || entryMatches(entry, url)) return true;
  }
  return false;
}

std::string_view firstSet(const EnvironmentLookup& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool curlReady() { return curl() != nullptr; }

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};

// What one request learned, shared with libcurl's callbacks.
struct Hop {
  CURL* easy = nullptr;
  bool https = false;
  milliseconds connect_limit{0};
  milliseconds tls_limit{0};
  Clock::time_point started;
  std::vector<curl_socket_t> sockets;  // open sockets of this request, proxy ones included
  std::optional<Clock::time_point> tcp_connected;
  bool connection_ready = false;  // set up in full, TLS included; the request is about to go
  std::string location;           // of the answer being received, as the server wrote it
  bool head_complete = false;
  long status = 0;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowerCase(text.substr(0, prefix.size())) == prefix;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") {
    if (hop->location.empty() && startsWithNoCase(line, "location:")) {
      std::string_view value = line.substr(std::string_view("location:").size());
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
      }
      hop->location = trimBlanks(value);
    }
    return length;
  }
  long status = 0;
  curl()->easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {  // an interim answer; the real one follows
    hop->location.clear();
    return length;
  }
  // The final head is in: stop the transfer here, so that the body is never waited for. libcurl
  // then reports a write error, which head_complete tells apart from a failed request. As the
  // transfer does not end normally, libcurl leaves CURLINFO_REDIRECT_URL unset, hence the
  // Location header is kept here.
  hop->status = status;
  hop->head_complete = true;
  return 0;
}

size_t onBody(char*, size_t, size_t, void*) { return 0; }

// The sockets are opened and closed here only so that the progress callback knows which ones
// to ask whether the TCP connection stands; libcurl offers no earlier sign of it while a TLS
// handshake is under way.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  Hop* hop = static_cast<Hop*>(user);
  const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  hop->sockets.push_back(fd);
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
  Hop* hop = static_cast<Hop*>(user);
  std::erase(hop->sockets, fd);
  return close(fd);
}

int onConnectionReady(void* user, char*, char*, int, int) {
  static_cast<Hop*>(user)->connection_ready = true;
  return CURL_PREREQFUNC_OK;
}

// libcurl's connect timeout covers the whole connection phase (name lookup, TCP connect, TLS
// handshake) as one span, with no separate limit for the handshake. For HTTPS hops that span is
// set to the sum of the two limits, and this callback, which libcurl calls about once a second
// or more often while connecting, splits it: the TCP connection must stand within the connect
// limit, and the connection must be ready within the TLS limit after that. Through a proxy the
// TLS share also covers the tunnel set-up, and both limits are kept only as closely as the
// callback's rhythm allows.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Hop* hop = static_cast<Hop*>(user);
  if (!hop->https || hop->connection_ready) return 0;
  const auto now = Clock::now();
  if (!hop->tcp_connected) {
    for (curl_socket_t fd : hop->sockets) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        hop->tcp_connected = now;
        break;
      }
    }
  }
  if (!hop->tcp_connected) return now - hop->started > hop->connect_limit ? 1 : 0;
  return now - *hop->tcp_connected > hop->tls_limit ? 1 : 0;
}

// `location` resolved against `base` the way libcurl resolves redirects; "" when it cannot be.
std::string resolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl()->url());
  if (!handle || curl()->url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl()->url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return "";
  }
  char* raw = nullptr;
  if (curl()->url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return "";
  std::unique_ptr<char, CurlTextDeleter> resolved(raw);
  return resolved.get();
}

struct Answer {
  long status = 0;
  std::string location;  // absolute; empty when the answer named no usable target
};

std::optional<Answer> requestOnce(const std::string& url, milliseconds time_left,
                                  const ProbeLimits& limits) {
  const auto parts = splitUrl(url);
  if (!parts) return std::nullopt;

  // Declared before the handle: libcurl calls onCloseSocket with it while cleaning up.
  Hop hop;
  hop.https = parts->scheme == "https";
  hop.connect_limit = limits.connect;
  hop.tls_limit = limits.tls_handshake;
  const milliseconds connect_span =
      limits.connect + (hop.https ? limits.tls_handshake : milliseconds::zero());
  // Chosen here rather than by libcurl, which would read the environment by its own rules;
  // an explicit proxy ("" for none) and an empty exception list keep it from doing so.
  const std::string proxy = proxyForUrl(url, [](const char* name) { return std::getenv(name); });

  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl()->easy_init());
  if (!easy) return std::nullopt;
  CURL* h = easy.get();
  hop.easy = h;
  const bool configured =
      curl()->easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_NOPROXY, "") == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_span.count())) ==
          CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count())) ==
          CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &hop) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnectionReady) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_PREREQDATA, &hop) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
      curl()->easy_setopt(h, CURLOPT_XFERINFODATA, &hop) == CURLE_OK;
  if (!configured) return std::nullopt;

  hop.started = Clock::now();
  curl()->easy_perform(h);
  // Only a complete answer head counts; every other outcome is a failed request.
  if (!hop.head_complete) return std::nullopt;
  return Answer{hop.status, hop.location.empty() ? "" : resolveLocation(url, hop.location)};
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string proxyForUrl(const std::string& url, const EnvironmentLookup& lookup) {
  const auto parts = splitUrl(url);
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

bool probeUrl(const std::string& url, const ProbeLimits& limits) {
  if (!curlReady()) return false;
  const auto deadline = Clock::now() + limits.overall;
  std::string current = url;
  for (int request = 0; request < kMaxRequests; ++request) {
    const auto time_left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (time_left <= milliseconds::zero()) return false;
    auto answer = requestOnce(current, time_left, limits);
    if (!answer) return false;
    if (!isFollowedRedirect(answer->status) || answer->location.empty()) {
      return answer->status == 200;
    }
    current = std::move(answer->location);
  }
  return false;  // the last permitted answer was again a redirect
}

bool probeUrl(const std::string& url, milliseconds overall_limit) {
  ProbeLimits limits;
  limits.overall = overall_limit;
  return probeUrl(url, limits);
}

bool checkInternetConnectivity() { return probeUrl(kConnectivityUrl, kConnectivityTimeout); }

}  // namespace hostprep
