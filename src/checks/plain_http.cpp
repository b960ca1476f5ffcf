#include "checks/plain_http.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace hostprep {

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Whole milliseconds left until `deadline`, rounded up so that a wait never ends early.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until `fd` shows one of `events`, an error or a hang-up; false when `deadline` passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const int timeout = millisecondsUntil(deadline);
    if (timeout == 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
};

std::vector<Endpoint> endpointsOf(const addrinfo* list) {
  std::vector<Endpoint> endpoints;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint endpoint;
    std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
    endpoint.length = entry->ai_addrlen;
    endpoint.family = entry->ai_family;
    endpoint.socktype = entry->ai_socktype;
    endpoint.protocol = entry->ai_protocol;
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

std::vector<Endpoint> lookUp(const std::string& host, const std::string& service,
                             const addrinfo& hints) {
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return {};
  std::vector<Endpoint> endpoints = endpointsOf(found);
  freeaddrinfo(found);
  return endpoints;
}

struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::vector<Endpoint> endpoints;
};

// The addresses of `host`, empty when it has none or the lookup outlasts `deadline`.
std::vector<Endpoint> resolve(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  if (auto numeric = lookUp(host, service, hints); !numeric.empty()) return numeric;

  // A name lookup has no time limit of its own, so it runs on a thread that is left to finish
  // by itself when the deadline passes first; what it finds then goes with the shared state.
  hints.ai_flags = AI_NUMERICSERV;
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, host, service, hints] {
      std::vector<Endpoint> endpoints = lookUp(host, service, hints);
      const std::lock_guard lock(pending->mutex);
      pending->endpoints = std::move(endpoints);
      pending->done = true;
      pending->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_until(lock, deadline, [&] { return pending->done; })) return {};
  return std::move(pending->endpoints);
}

// The first endpoint that accepts a connection by `deadline`; each attempt gets an equal share
// of the time left, so that one address that never answers does not use up the whole limit.
Socket connectToAny(const std::vector<Endpoint>& endpoints, Clock::time_point deadline) {
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto attempt_deadline =
        now + (deadline - now) / static_cast<Clock::rep>(endpoints.size() - i);
    const Endpoint& endpoint = endpoints[i];
    Socket attempt(socket(endpoint.family, endpoint.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          endpoint.protocol));
    if (!attempt.valid()) continue;
    if (connect(attempt.fd(), reinterpret_cast<const sockaddr*>(&endpoint.address),
                endpoint.length) == 0) {
      return attempt;
    }
    if (errno != EINPROGRESS && errno != EINTR) continue;
    if (!waitFor(attempt.fd(), POLLOUT, attempt_deadline)) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(attempt.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      return attempt;
    }
  }
  return Socket();
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::optional<AnswerHead> receiveHead(int fd, Clock::time_point deadline) {
  std::string bytes;
  char buffer[16384];
  while (true) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    if (received == 0) return std::nullopt;  // closed before the head was complete
    bytes.append(buffer, static_cast<size_t>(received));
    HeadReading reading = readAnswerHead(bytes);
    if (reading.progress == HeadProgress::kComplete) return std::move(reading.head);
    if (reading.progress == HeadProgress::kMalformed || bytes.size() > kMaxAnswerHeadBytes) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<AnswerHead> plainHttpGet(const UrlParts& target, const UrlParts* proxy,
                                       Clock::time_point connect_deadline,
                                       Clock::time_point deadline) {
  const UrlParts& peer = proxy != nullptr ? *proxy : target;
  const auto connect_by = std::min(connect_deadline, deadline);
  Socket connection = connectToAny(resolve(peer.host, peer.port, connect_by), connect_by);
  if (!connection.valid()) return std::nullopt;

  // A proxy is asked for the whole address, a site for its path.
  std::string request = "GET ";
  request += proxy != nullptr ? formatUrl(target) : target.target;
  request += " HTTP/1.1\r\nHost: ";
  request += hostHeader(target);
  request += "\r\nAccept: */*\r\n\r\n";
  if (!sendAll(connection.fd(), request, deadline)) return std::nullopt;
  return receiveHead(connection.fd(), deadline);
}

}  // namespace hostprep
