#ifndef HOSTPREP_TESTS_SUPPORT_FLEET_LOCK_SERVER_H_
#define HOSTPREP_TESTS_SUPPORT_FLEET_LOCK_SERVER_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace hostprep::testing {

// A reboot lock server on 127.0.0.1 for the tests: a counting semaphore of `slots` per group,
// recursive and owned as the protocol has it. POST /v1/pre-reboot takes a slot for the body's
// client_params.id (200, also when that ID holds one already; 409 with a JSON error document
// when the group is full); POST /v1/steady-state gives the ID's slot back (200, held or not).
// A request without the header "fleet-lock-protocol: true", with another method or path, or with
// a body that is not the protocol's gets 400. Every request is recorded by the HTTP server.
class FleetLockServer {
 public:
  explicit FleetLockServer(std::size_t slots);

  // "http://127.0.0.1:PORT/", the address a host is given.
  std::string url() const { return server_.url("/"); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  // Refuses every request from now on with 503, or serves again.
  void refuse(bool refusing);
  // The IDs holding a slot of `group`.
  std::set<std::string> holders(const std::string& group) const;

 private:
  HttpReply answer(const HttpRequest& request);

  std::size_t slots_;
  mutable std::mutex mutex_;
  bool refusing_ = false;
  std::map<std::string, std::set<std::string>> held_;
  HttpServer server_;
};

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_FLEET_LOCK_SERVER_H_
