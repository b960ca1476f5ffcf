#ifndef HOSTPREP_TESTS_SUPPORT_HTTP_SERVER_H_
#define HOSTPREP_TESTS_SUPPORT_HTTP_SERVER_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace hostprep::testing {

// One request as the server received it.
struct HttpRequest {
  std::string
      request_line;  // e.g. "GET /path HTTP/1.1", or "GET http://host/ HTTP/1.1" via a proxy
  std::string host;  // the value of the Host header, empty when there was none
  std::vector<std::string> header_lines;  // every header line as sent, "Name: value"
  std::string body;                       // as long as its Content-Length says; "" without one
};

// What the server does with one request. The default is an empty "200 OK".
struct HttpReply {
  int status = 200;
  // Sent in order as "Name: value". Content-Length (the body's size) and "Connection: close"
  // are added unless named here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, these bytes are sent as they are instead of status line, headers and body.
  std::optional<std::string> raw;
  // Keep the connection open after sending, until the server stops, instead of closing it.
  bool hold = false;

  static HttpReply redirect(int status, std::string location);
  // Accepts the request and never answers.
  static HttpReply hang();
  // Closes the connection without a byte of answer.
  static HttpReply closeAtOnce();
  // Something that is not HTTP, then closes.
  static HttpReply garbage();
};

// A plain-HTTP server on 127.0.0.1 with a port of the system's choice, for tests that need a
// web site or a proxy. A background thread serves connections one at a time: it reads one
// request's head and the body its Content-Length announces, records it, and sends the handler's
// reply. Bytes that cannot begin an HTTP request (a TLS handshake, say) get a 400 and are not
// recorded. The destructor stops the server, closing held connections; it does not wait for
// clients.
class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Starts listening at once; a failure to do so is a test failure and leaves port() 0.
  explicit HttpServer(Handler handler = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // Replaces the handler for the requests that follow.
  void setHandler(Handler handler);
  // The requests recorded so far, in the order they arrived.
  std::vector<HttpRequest> requests() const;

 private:
  void serve();
  void serveConnection(int fd);
  // Appends what `fd` has next to `into`; false when the peer closed, the server stops, or
  // `into` would outgrow the limit of a request's head.
  bool receiveSome(int fd, std::string& into) const;
  Handler handler() const;

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
  int listen_fd_ = -1;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  int port_ = 0;
  std::vector<int> held_fds_;  // touched by the server thread only
  std::thread thread_;
};

// A loopback TCP port that never answers, held until destruction so that no one else takes it.
// Not listening, the port refuses every connection (a proxy or site that is down); listening,
// the kernel accepts connections into the backlog and nothing ever reads or writes on them (one
// that hangs).
class QuietPort {
 public:
  explicit QuietPort(bool listening);
  ~QuietPort();
  QuietPort(const QuietPort&) = delete;
  QuietPort& operator=(const QuietPort&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_HTTP_SERVER_H_
