#include "checks/curl_http.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace hostprep {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Set up once, on the first request; never torn down, as the process ends soon after the probe.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// `url` as libcurl's URL parser reads it with `flags`; null when it refuses it.
UrlHandle parseUrl(const std::string& url, unsigned int flags) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

// One part of a parsed address; nullopt when the address has none.
std::optional<std::string> urlPart(const UrlHandle& handle, CURLUPart which, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(handle.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> text(raw);
  return std::string(text.get());
}

}  // namespace

std::optional<UrlParts> curlSplitUrl(const std::string& url) {
  const UrlHandle handle = parseUrl(url, 0);
  if (!handle) return std::nullopt;
  auto scheme = urlPart(handle, CURLUPART_SCHEME, 0);
  auto host = urlPart(handle, CURLUPART_HOST, 0);
  auto port = urlPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  const auto number = parseDecimal(*port, 65535);
  if (!number) return std::nullopt;
  UrlParts parts;
  parts.scheme = asciiLowerCase(*scheme);
  parts.host = asciiLowerCase(stripBrackets(*host));
  parts.port = *number;
  return parts;
}

std::string probeAddressFault(const std::string& url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') return "the address holds a blank";
    if (byte < 0x20 || byte == 0x7f) return "the address holds a control character";
  }
  std::string_view rest = url;
  if (startsWithNoCase(rest, "http://")) {
    rest.remove_prefix(std::string_view("http://").size());
  } else if (startsWithNoCase(rest, "https://")) {
    rest.remove_prefix(std::string_view("https://").size());
  } else {
    return "only http:// and https:// addresses are probed";
  }
  // libcurl reads "http:///host" as "http://host/"; the operator wrote no host there.
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
    return "the address names no host";
  }
  UrlHandle handle(curl_url());
  if (!handle) return "libcurl could not read the address";
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return std::string("libcurl cannot read it: ") + curl_url_strerror(code);
  const auto host = urlPart(handle, CURLUPART_HOST, 0);
  if (!host || host->empty()) return "the address names no host";
  return "";
}

namespace {

// Read as leniently as libcurl can, so that even an address refused for its scheme or a blank
// loses its password before it is shown.
constexpr unsigned int kLenientUrl = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;

}  // namespace

std::string addressWithoutPassword(const std::string& url) {
  const UrlHandle handle = parseUrl(url, kLenientUrl);
  if (!handle || !urlPart(handle, CURLUPART_PASSWORD, 0)) return url;
  // Should libcurl fail to write it back, nothing of the address is shown rather than all of it.
  if (curl_url_set(handle.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK) return "***";
  return urlPart(handle, CURLUPART_URL, 0).value_or("***");
}

std::string textWithoutPassword(std::string text, const std::string& url) {
  const UrlHandle handle = parseUrl(url, kLenientUrl);
  if (!handle) return text;
  for (const unsigned int decoded : {0u, static_cast<unsigned int>(CURLU_URLDECODE)}) {
    const auto user = urlPart(handle, CURLUPART_USER, decoded).value_or("");
    const auto password = urlPart(handle, CURLUPART_PASSWORD, decoded);
    if (!password || password->empty()) continue;
    const std::string secret = user + ":" + *password + "@";
    const std::string shown = user + ":***@";
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + shown.size())) {
      text.replace(at, secret.size(), shown);
    }
  }
  return text;
}

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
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
  const char* aborted_for = nullptr;  // why onProgress stopped the request
};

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
  curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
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
  if (!hop->tcp_connected) {
    if (now - hop->started <= hop->connect_limit) return 0;
    hop->aborted_for = "no connection within the connect limit";
    return 1;
  }
  if (now - *hop->tcp_connected <= hop->tls_limit) return 0;
  hop->aborted_for = "no TLS handshake within its limit";
  return 1;
}

}  // namespace

std::string curlResolveLocation(const std::string& base, const std::string& location) {
  const UrlHandle handle = parseUrl(base, 0);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, location.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  return urlPart(handle, CURLUPART_URL, 0).value_or("");
}

Result<AnswerHead> curlGet(const std::string& url, const std::string& proxy, milliseconds time_left,
                           milliseconds connect_limit, milliseconds tls_limit) {
  if (!curlReady()) return Error{"libcurl could not be initialised"};
  const auto parts = curlSplitUrl(url);
  if (!parts) return Error{"libcurl refuses the address"};

  // Declared before the handle: libcurl calls onCloseSocket with it while cleaning up.
  Hop hop;
  hop.https = parts->scheme == "https";
  hop.connect_limit = connect_limit;
  hop.tls_limit = tls_limit;
  const milliseconds connect_span = connect_limit + (hop.https ? tls_limit : milliseconds::zero());

  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  if (!easy) return Error{"libcurl could not make a request"};
  CURL* h = easy.get();
  hop.easy = h;
  char message[CURL_ERROR_SIZE] = "";
  const bool configured =
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      // An explicit proxy ("" for none) and an empty exception list keep libcurl from reading
      // the environment by rules of its own.
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOPROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_span.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &hop) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnectionReady) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop) == CURLE_OK;
  if (!configured) return Error{"libcurl refuses the request's settings"};

  hop.started = Clock::now();
  const CURLcode code = curl_easy_perform(h);
  // Only a complete answer head counts; every other outcome is a failed request.
  if (!hop.head_complete) {
    if (hop.aborted_for != nullptr) return Error{hop.aborted_for};
    return Error{message[0] != '\0' ? message : curl_easy_strerror(code)};
  }
  AnswerHead head;
  head.status = static_cast<int>(hop.status);
  head.location = std::move(hop.location);
  return head;
}

namespace {

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The answer's body as it arrives, refused past its limit.
struct BodySink {
  std::string text;
  std::size_t limit = 0;
  bool too_long = false;
};

size_t onPostBody(char* data, size_t size, size_t count, void* user) {
  BodySink* sink = static_cast<BodySink*>(user);
  const size_t length = size * count;
  if (sink->text.size() + length > sink->limit) {
    sink->too_long = true;
    return 0;
  }
  sink->text.append(data, length);
  return length;
}

}  // namespace

Result<Answer> curlPost(const std::string& url, const std::string& proxy,
                        const std::vector<std::string>& headers, const std::string& body,
                        milliseconds time_left, milliseconds connect_limit,
                        std::size_t body_limit) {
  if (!curlReady()) return Error{"libcurl could not be initialised"};
  std::unique_ptr<curl_slist, CurlListDeleter> list;
  for (const std::string& header : headers) {
    curl_slist* longer = curl_slist_append(list.get(), header.c_str());
    if (longer == nullptr) return Error{"libcurl could not make a request"};
    static_cast<void>(list.release());
    list.reset(longer);
  }
  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  if (!easy) return Error{"libcurl could not make a request"};
  CURL* h = easy.get();
  BodySink sink{.text = {}, .limit = body_limit};
  char message[CURL_ERROR_SIZE] = "";
  const bool configured =
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOPROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onPostBody) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!configured) return Error{"libcurl refuses the request's settings"};
  const CURLcode code = curl_easy_perform(h);
  if (sink.too_long) {
    return Error{"the answer is longer than " + std::to_string(body_limit) + " bytes"};
  }
  if (code != CURLE_OK) return Error{message[0] != '\0' ? message : curl_easy_strerror(code)};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return Answer{.status = static_cast<int>(status), .body = std::move(sink.text)};
}

}  // namespace hostprep
