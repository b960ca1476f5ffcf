/*
 * Serves scripted HTTP replies on a loopback port from one background thread. serve() accepts
 * connections one after another, and serveConnection() reads a request, records it, asks the
 * handler for a reply and sends it. Every wait also watches a wake pipe, which the destructor
 * writes to before joining the thread. The handler and the recorded requests are shared with the
 * test's thread under a mutex. QuietPort, apart from this, holds a port that never answers.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/system_error.h"

namespace hostprep::testing {
namespace {

// A request head larger than this is not a request any client here would send.
constexpr std::size_t kMaxHeadSize = 64 * 1024;

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool hasHeader(const HttpReply& reply, const char* name) {
  for (const auto& [key, value] : reply.headers) {
    if (strcasecmp(key.c_str(), name) == 0) return true;
  }
  return false;
}

std::string renderReply(const HttpReply& reply) {
  // A raw reply goes out as it stands. An empty one counts too: it sends no bytes at all.
  if (reply.raw) return *reply.raw;
  std::string text =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto& [key, value] : reply.headers) text += key + ": " + value + "\r\n";
  // A header the reply sets itself wins, so a test can announce a wrong length or another
  // Connection value.
  if (!hasHeader(reply, "Content-Length")) {
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  if (!hasHeader(reply, "Connection")) text += "Connection: close\r\n";
  text += "\r\n";
  text += reply.body;
  return text;
}

HttpRequest parseHead(const std::string& head) {
  HttpRequest request;
  std::size_t end = head.find("\r\n");
  request.request_line = head.substr(0, end);
  // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the first line ends at 14, the next starts at 16 and
  // gives "Host: a", and the empty line after it ends the loop.
  while (end != std::string::npos) {
    std::size_t start = end + 2;
    end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (line.empty()) break;
    request.header_lines.push_back(line);
    // The first Host header counts, without the blanks before its value.
    if (line.size() >= 5 && strncasecmp(line.c_str(), "host:", 5) == 0 && request.host.empty()) {
      std::size_t value = line.find_first_not_of(" \t", 5);
      request.host = value == std::string::npos ? "" : line.substr(value);
    }
  }
  return request;
}

// The request body's length as its Content-Length header gives it; 0 without one.
std::size_t contentLength(const HttpRequest& request) {
  for (const std::string& line : request.header_lines) {
    if (line.size() >= 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
      return static_cast<std::size_t>(std::strtoull(line.c_str() + 15, nullptr, 10));
    }
  }
  return 0;
}

}  // namespace

HttpReply HttpReply::redirect(int status, std::string location) {
  HttpReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// Sends nothing and keeps the connection open until the server stops, so the client sees neither
// data nor an end.
HttpReply HttpReply::hang() {
  HttpReply reply;
  reply.raw = "";
  reply.hold = true;
  return reply;
}

// Closes the connection without a byte, but only after the request has been read and recorded.
HttpReply HttpReply::closeAtOnce() {
  HttpReply reply;
  reply.raw = "";
  return reply;
}

HttpReply HttpReply::garbage() {
  HttpReply reply;
  reply.raw = "this is not the answer you are looking for\r\n\r\n";
  return reply;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errnoText(errno);
    return;
  }
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname() then writes it back into
  // `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "loopback server: " << errnoText(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket and the wake pipe from its first wait
  // on.
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  // There is no thread if the constructor gave up early; the descriptors are still closed below.
  if (thread_.joinable()) {
    // The wake pipe stays readable from now on, so every wait in the server thread ends.
    [[maybe_unused]] ssize_t ignored = write(wake_write_fd_, "x", 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_read_fd_, wake_write_fd_}) {
    if (fd >= 0) close(fd);
  }
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Returns a copy, so the handler runs without the mutex held and may itself call requests() or
// setHandler().
HttpServer::Handler HttpServer::handler() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handler_;
}

namespace {

// Waits until `fd` is ready for `events`; false when the server is stopping instead.
bool waitFor(int fd, short events, int wake_fd) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Checked first, so stopping wins even when `fd` is ready as well.
    if (fds[1].revents != 0) return false;
    // Errors and hang-ups count as ready too; the caller's next socket call then reports them.
    if (fds[0].revents != 0) return true;
  }
}

// Sends all of `data` unless the peer goes away or the server stops; false only when stopping.
bool sendAll(int fd, std::string_view data, int wake_fd) {
  while (!data.empty()) {
    if (!waitFor(fd, POLLOUT, wake_fd)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // whole test process. A partial send is carried on from where it stopped.
    ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

void HttpServer::serve() {
  while (waitFor(listen_fd_, POLLIN, wake_read_fd_)) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, such as for a client that has already left, does not end the server.
    if (fd < 0) continue;
    serveConnection(fd);
  }
  // Connections of hanging replies are closed here, once the loop has ended.
  for (int fd : held_fds_) close(fd);
  held_fds_.clear();
}

bool HttpServer::receiveSome(int fd, std::string& into) const {
  while (true) {
    if (!waitFor(fd, POLLIN, wake_read_fd_)) return false;
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // The peer's close, an error and too much data all end the read the same way, and the caller
    // drops the connection without a reply.
    if (got <= 0 || into.size() + static_cast<std::size_t>(got) > kMaxHeadSize) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

void HttpServer::serveConnection(int fd) {
  std::string head;
  // The head may arrive in pieces, so the search is repeated after each one.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!receiveSome(fd, head)) {
      close(fd);
      return;
    }
    // A method name is an upper-case token; anything else is some other protocol.
    if (head[0] < 'A' || head[0] > 'Z') {
      HttpReply bad;
      bad.status = 400;
      sendAll(fd, renderReply(bad), wake_read_fd_);
      close(fd);
      return;
    }
  }

  // The 4 keeps the blank line with the head; bytes read past it already belong to the body.
  const std::size_t head_end = head.find("\r\n\r\n") + 4;
  HttpRequest request = parseHead(head.substr(0, head_end));
  // A body that Content-Length announces is read whole (bounded as the head is).
  request.body = head.substr(head_end);
  const std::size_t length = std::min(contentLength(request), kMaxHeadSize);
  while (request.body.size() < length) {
    if (!receiveSome(fd, request.body)) {
      close(fd);
      return;
    }
  }
  {
    // Recorded before the reply is sent, so a client that has its answer can rely on finding the
    // request in requests().
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  Handler handle = handler();
  // Without a handler the default reply is sent.
  HttpReply reply = handle ? handle(request) : HttpReply{};
  sendAll(fd, renderReply(reply), wake_read_fd_);
  if (reply.hold) {
    held_fds_.push_back(fd);
  } else {
    close(fd);
  }
}

// Holds a loopback port of the kernel's choice for as long as the object lives. Without
// `listening`, connections are refused; with it, the kernel completes them but nothing accepts or
// answers, so a client waits.
QuietPort::QuietPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
  if (listening) {
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
  port_ = ntohs(address.sin_port);
}

QuietPort::~QuietPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace hostprep::testing
